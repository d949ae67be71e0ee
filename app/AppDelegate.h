#pragma once
#include <QAction>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/LanguageTables.h"
#include "app/voHelp.h"
#include "app/voProgress.h"
#include "engines/vo_archive_handler.h"

class cpp_archive_delegate;

// The program's central object: owns the main window's sheets, the engines and the state of
// the open archive, and answers the engines' callbacks. Its methods are spread over files by
// concern (AppDelegate*.cpp). Fields read by both a worker and the GUI thread are atomic.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // `languages` gives the user's preferred languages (the system's by default).
  explicit AppDelegate(LanguageTables::LanguagesProvider languages = systemLanguages);
  ~AppDelegate() override;

  static QStringList systemLanguages();

  // Localisation (any thread, except the three that touch widgets: GUI thread only).
  QString language() const;
  QString getNibLocString(const QString& table, const QString& english);
  QString getLocMsg(const QString& english);
  void localizeNib(const QString& table, QWidget* view);
  void localizeMenu(QWidget* menu, const QString& table);
  void locTBI(QAction* toolbarItem);

  // Progress sheet of the main window (any thread).
  void showProgress();
  void hideProgress();
  void setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel);

  // Alerts: a sheet not waited for (any thread); an application-modal one (GUI thread).
  void alert(const QString& title, const QString& message);
  void alertModal(const QString& title, const QString& message);
  void enableMainButtons();

  void setOverwritePromptDefaults();
  void setFailedPromptDefaults();

  // The password question; the answer, or nothing after Cancel. GUI thread.
  std::optional<QString> uiRequestPassword();

  // The engines' callbacks, on the engine's thread.
  void on_archive_handler_password_requested(vo_archive_handler* engine);
  void on_archive_handler_part_missing(vo_archive_handler* engine, const QString& text);
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                   const QString& text);

  // Closes the open archive; refused while a worker runs. GUI thread.
  void miCloseClicked();

  vo_archive_handler_delegate* engineDelegate() const;

  // Main window and the items the progress sheet and alerts switch.
  QPointer<QMainWindow> window;
  QPointer<QAction> miNew, miOpen, miClose;
  QPointer<QAction> tbtnNewArchive, tbtnOpenArchive;

  voHelp _hlp;
  std::unique_ptr<voProgress> _progress;

  // The engines of the open archive and the one that opened it (GUI thread).
  std::unique_ptr<vo_archive_handler> _zip, _uni, _rar, _svenz;
  vo_archive_handler* _archive = nullptr;
  int _file_open = 0;
  // Counts archive openings, so that a late action meant for one archive leaves the next alone.
  std::atomic<uint64_t> _open_serial{0};
  std::atomic<bool> _worker_running{false};

  // Progress and prompt state, shared with the worker of the running operation.
  std::atomic<bool> _progress_showing{false};
  std::atomic<bool> _canCancel{false};
  std::atomic<int64_t> _last_progress_update{0};
  std::atomic<bool> _multi_extract_mode{false};
  std::atomic<uint64_t> _multi_extract_current{0};
  std::atomic<uint64_t> _multi_extract_total{0};
  std::atomic<bool> _overwrite_should_prompt{true};
  std::atomic<bool> _overwrite_prompt_remember{false};
  std::atomic<int64_t> _overwrite_prompt_result{1000};
  std::atomic<bool> _failed_prompt_remember{false};
  std::atomic<int64_t> _failed_prompt_result{1000};
  std::atomic<int> _multi_missing{0};

  // The clock of the progress throttle, in milliseconds; tests replace it.
  std::function<int64_t()> clock;

 private:
  void closeAfterMissingPart(vo_archive_handler* engine, uint64_t serial);

  LanguageTables _languageFiles;
  std::unique_ptr<cpp_archive_delegate> _cpp_delegate;
};
