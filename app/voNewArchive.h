#pragma once
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QToolButton>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/platform/Sheet.h"
#include "app/voAddCollect.h"
#include "app/voFileTableModel.h"
#include "app/voHelp.h"
#include "app/voNewArchiveOperations.h"
#include "app/voNewOptions.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"

class AppDelegate;

// The new-archive window: a sheet on the main window that collects disk files and folders into
// a virtual folder tree and writes them as a new ZIP or 7z archive.
class voNewArchive : public Sheet {
 public:
  explicit voNewArchive(AppDelegate& app);
  ~voNewArchive() override;

  void showModal(QWidget* parent);
  // Stops an add that runs, then drops the items and options of this showing.
  void hideModal();
  // An add or a creation is running, or the end of one has not yet been handled.
  bool busy() const;

  QString getLocMsg(const QString& english) const;
  // A warning sheet on this window, posted to the main queue (any thread).
  void alert(const QString& title, const QString& message);

  // Adding (GUI thread).
  void btnAddClicked();
  void uiAddFiles(const QStringList& paths);

  // Browsing (GUI thread).
  void navigateToVirtualFolder(const QString& path);
  void tvFileListDoubleClicked(int row);
  void uiDoAfterModified();
  void btnDelClicked();
  void btnOptionsClicked();
  void btnCancelClicked();

  // Creating: the button starts a creation operation.
  void btnCreateClicked();
  // Every path below `folder`, each folder after its contents.
  static void getFilesForPath(const voSuperFileList& tree, const QString& folder, QStringList& list);
  // The output refused because it would be written over or among its own inputs; empty when fine.
  QString conflictingInput(const QString& output) const;

  // Outlets.
  QTableView* tvFileList;
  QLabel* lblPath;
  QToolButton* btnAdd;
  QToolButton* btnDel;
  QPushButton* btnOptions;
  QPushButton* btnCreate;
  QPushButton* btnCancel;

  // What one showing works on (GUI thread); made by showModal, dropped by hideModal.
  std::unique_ptr<voSuperFileList> _files;
  QStringList _currentFiles;
  QString _currentPath = "/";
  std::unique_ptr<voProgress> _progress;
  std::unique_ptr<voNewOptions> _options;
  voFileTableModel* _tableModel;  // owned by the table

  // Seams that tests replace: the chooser of files and folders, the Save dialog (an empty
  // answer cancels), the application-modal success alert, the question before replacing a file
  // the Save dialog did not ask about, and the pause before a creation.
  std::function<void(QWidget*, const QString&, const QString&, std::function<void(const QStringList&)>)> chooseFiles;
  std::function<QString(QWidget*, const QString& title, const QString& suffix)> chooseSavePath;
  // The save panel as the window shows it (what chooseSavePath does unless a test replaces it).
  QString runSavePanel(QWidget* parent, const QString& title, const QString& suffix);
  // The name the save panel offers: the first item added, with the format's ending.
  QString offeredArchiveName(const QString& suffix) const;
  std::function<void(const QString& title, const QString& message)> informModal;
  // Whether to replace an existing file (application-modal).
  std::function<bool(const QString& title, const QString& message)> confirmReplace;
  std::chrono::milliseconds creationDelay{1000};

  // The ends of the window's operations (GUI thread); those of an earlier showing are dropped.
  void addFinished(uint64_t serial, voAddResult result);
  void creationSucceeded(uint64_t serial, const QString& output);
  void creationFailed(uint64_t serial, const QString& text, bool cancelled);

 private:
  void setButtonsEnabled(bool enabled);
  void updateDelEnabled();
  bool handleDrop(QEvent* event);
  // Stops the window's operations and waits for their end (hiding the window, closing).
  void stopWorkers();
  // Starts one of the window's operations through the application's runner; false when refused.
  bool startWorker(const std::shared_ptr<Operation>& operation);

  AppDelegate& app_;
  voHelp _hlp;
  // Disk folders added in this showing, with the virtual folder each became.
  std::vector<std::pair<QString, QString>> addedFolders_;
  // Empty disk folders added in this showing, by the virtual folder each became: written as
  // folder entries while they stay empty.
  QHash<QString, QString> emptyFolders_;
  // The operation that runs for this showing, if any, from its start until its end has been
  // handled: collecting added items, or writing the archive.
  std::shared_ptr<voCollectOperation> collecting_;
  std::shared_ptr<voCreationOperation> writing_;
  uint64_t showingSerial_ = 0;  // GUI thread; counts the hidings
};
