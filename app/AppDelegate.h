#pragma once
#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QObject>
#include <QTranslator>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/LanguageTables.h"
#include "app/voFileTableModel.h"
#include "app/voHelp.h"
#include "app/platform/Alerts.h"
#include "app/platform/PrivateTempFolder.h"
#include "app/voProgress.h"
#include "engines/engine_factory.h"
#include "engines/extraction_plan.h"
#include "app/voSuperFileList.h"
#include "engines/vo_archive_handler.h"

class cpp_archive_delegate;
class voDragOutData;

// What a listing counted.
struct ListingCounts {
  uint64_t items = 0, files = 0, folders = 0, encrypted = 0, size = 0;
};

// What an extraction reads, taken on the GUI thread before its worker starts.
struct ExtractionSource {
  std::shared_ptr<voSuperFileList> tree;
  vo_archive_handler* engine = nullptr;
  int kind = 0;          // engine kind
  QString archivePath;   // the open archive's file
};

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
  // Loads Qt's own texts (its file and folder panels, standard buttons) in the language the
  // application shows, when the application itself has that language; false otherwise.
  bool loadQtTranslations(QTranslator& translator) const;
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

  // Start-up and shell (AppDelegateShell.cpp), GUI thread.
  // Loads the main window and its menu from their layouts and connects the outlets.
  void loadMainWindow();
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  void applicationShouldHandleReopen();
  // Paths handed over by the desktop or by a second start; none means "show yourself".
  void handOver(const QStringList& paths);
  void associateUTIs();
  bool isModalShowing() const;
  void setActionButtonsEnabled(bool enabled);
  bool validateMenuItem(QAction* item) const;
  void validateMenus();
  void miHelpClicked();

  // Opening (AppDelegateOpen.cpp).
  // A request from the desktop; false when refused because the program is busy. GUI thread.
  bool applicationOpenFile(const QString& path);
  void tbtnOpenArchiveClicked();
  // Any thread; moves itself to the GUI thread.
  void doOpenArchive(const QString& path);
  // A later volume of a multi-part set, judged by its name alone.
  static bool isLaterVolumeName(const QString& fileName);

  // Listing and closing (AppDelegateList.cpp), GUI thread.
  void populateFileList();
  // Closes the open archive, or marks the close while a listing runs.
  void miCloseClicked();

  // Browsing (AppDelegateBrowse.cpp).
  void navigateToVirtualFolder(const QString& path);  // any thread
  void tableViewSelectionDidChange();
  void tbtnSelectAllClicked();
  void tbtnSelectNoneClicked();
  void tvFileListDoubleClicked(int row);
  QString rowPath(const QString& name) const;
  // folder + "/" + name with every "//" made "/".
  static QString joinedPath(const QString& folder, const QString& name);

  // Extraction (AppDelegateExtract.cpp). The requests and prompts run on the GUI thread.
  void tbtnExtractSelectedClicked();
  void uiDoExtractSelected();
  void tbtnExtractAllClicked();
  void doUserActionExtractApp(const QString& name);
  void doUserActionExtractFile(const QString& name);
  // One run on the worker: the files of `names` into `folder`, paths kept relative to `base`.
  bool extractFiles(const ExtractionSource& source, const QStringList& names, const QString& folder,
                    const QString& base);
  // One file of the tree to `relative` below `folder`; true also when skipped. Worker thread.
  bool extractFile(const ExtractionSource& source, const QString& archivePath, const QString& folder,
                   const QString& relative);
  void doOverwritePrompt(const QString& destination);
  // `reason`: why the engine failed, shown after the prompt's text (translated where it can be).
  void doExtractFailedPrompt(const QString& archivePath, const QString& reason = {});
  // Every file and folder below `folder`, each folder after its contents; never `folder`.
  static QStringList getFilesForPath(const voSuperFileList& tree, const QString& folder);
  // The archive index of a file of the tree; all bits set for anything else.
  static uint64_t getIndexForName(voSuperFileList& tree, const QString& path);

  // Viewing and dragging out (AppDelegateView.cpp, AppDelegateDrag.cpp), GUI thread.
  // Opens a file of the tree with the desktop's application for its type, from a private copy.
  void doUserActionViewFile(const QString& name);
  // Makes the table a drag source for other programs; done when an archive opens.
  void makeTableDragSource();
  // The data of a drag of rows of the folder shown, ".." left out; none when nothing is left.
  voDragOutData* dragDataForRows(const QList<int>& rows);
  // Where copies for viewing and for drops are written.
  PrivateTempFolder _privateFolder;
  // The folder of each viewed entry's copy, by archive and entry path.
  QHash<QString, QString> _viewFolders;

  // Extraction plan and failure reasons (AppDelegateExtract.cpp).
  // An engine's failure reason in the user's language: its fixed text translated, a detail after
  // ": " kept as given.
  QString failureReasonText(const QString& reason);
  // Set while the engine asks again after a wrong password; the password prompt says so.
  std::atomic<bool> _password_was_wrong{false};

  vo_archive_handler_delegate* engineDelegate() const;

  // Runs `body` on the one tracked worker thread; `_worker_running` is set until it returns.
  void startWorker(std::function<void()> body);

  // Main window and its outlets.
  QPointer<QMainWindow> window;
  QPointer<QMenuBar> mainMenu;
  QPointer<QAction> miNew, miOpen, miClose;
  QPointer<QAction> tbtnNewArchive, tbtnOpenArchive;
  QPointer<QAction> tbtnSelectAll, tbtnSelectNone, tbtnExtractSelected, tbtnExtractAll, tbtnAdd, tbtnDelete,
      tbtnEncrypt, tbtnInfo;
  QPointer<QLabel> lblStatusbar, pcArchive;
  QPointer<QTableView> tvFileList;
  QPointer<voFileTableModel> _tableModel;  // owned by the table

  // Files written for viewing; deleted at quit or from the disk-usage window (GUI thread).
  QStringList _temporaryFiles;
  int numberOfTempFiles() const;
  void removeTempFiles();
  std::atomic<bool> _closing{false};
  std::atomic<bool> _opening_file{false};
  bool _launched = false;  // start-up has finished

  voHelp _hlp;
  std::unique_ptr<voProgress> _progress;

  // The engines of the open archive and the one that opened it (GUI thread).
  std::unique_ptr<vo_archive_handler> _zip, _uni, _rar, _svenz;
  vo_archive_handler* _archive = nullptr;
  int _file_open = 0;
  QString _currentArchive;
  QString _currentPath = "/";
  // The tree of the open archive; a listing builds a new one and the GUI thread swaps it in.
  std::shared_ptr<voSuperFileList> _files = std::make_shared<voSuperFileList>();
  uint64_t _total_items = 0, _total_files = 0, _total_folders = 0, _total_encrypted_items = 0;
  uint64_t _total_uncompressed_size = 0;
  // An open (with its password prompts) or a listing is under way; requests made meanwhile wait.
  bool _populating = false;
  bool _closeAfterPopulate = false;
  QString _pendingOpen;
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
  // Starts a helper program without waiting and without a shell; tests replace it.
  std::function<void(const QString& program, const QStringList& arguments)> startProgram;
  // Opens a web page in the browser; tests replace it.
  std::function<void(const QUrl& url)> openUrl;
  // Makes the engine of a kind; tests replace it.
  std::function<std::unique_ptr<vo_archive_handler>(vo_engine_kind, vo_archive_handler_delegate*)> makeEngine =
      make_engine;
  // Asks a two-button question with an apply-to-all box (title, message, buttons, box);
  // tests replace it.
  std::function<PromptAnswer(const QString&, const QString&, const QString&, const QString&, const QString&)> prompt;
  // Asks for an archive password; tests replace it.
  std::function<std::optional<QString>()> passwordPrompt;

 private:
  void closeAfterMissingPart(vo_archive_handler* engine, uint64_t serial);
  void connectActions();
  // Cancels the running worker and waits for it, keeping the GUI thread's queue running so
  // that a worker waiting for the GUI thread can finish.
  void cancelAndWaitForWorker();
  void closeArchive();
  void populateFinished();
  void showListing();
  void createEngines();
  ExtractionSource extractionSource() const;
  // A folder panel begun as a sheet; `chosen` runs with the folder after OK.
  void chooseFolder(const QString& title, const QString& prompt, std::function<void(const QString&)> chosen);
  // A worker entry point: prompts reset, progress shown and always hidden, failures caught.
  void startExtraction(ExtractionSource source, QStringList names, QString folder, QString base);
  // Runs a plan on the worker with the window's prompts and progress; the run's result.
  bool runExtraction(const ExtractionSource& source, const vo_extraction_plan& plan, const QString& folder);
  void setBundleAttributes(const QString& archivePath, const QString& folder, const QStringList& relatives);

  // Viewing and dragging out.
  void _doUserActionViewFile(const ExtractionSource& source, const QString& name, const QString& folder);
  // Extracts dragged entries for a drop and answers the URLs of what was written; waits for the
  // worker while keeping the events flowing, so that the sheet and the prompts work.
  QList<QUrl> extractForDrop(const ExtractionSource& source, const QStringList& names, const QString& base,
                             uint64_t serial);
  void waitForWorker();

  QStringList _openBeforeLaunch;  // requests kept until start-up has finished
  std::thread _worker;

  LanguageTables _languageFiles;
  std::unique_ptr<cpp_archive_delegate> _cpp_delegate;
};
