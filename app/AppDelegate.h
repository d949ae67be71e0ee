#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/ArchiveSession.h"
#include "app/LanguageTables.h"
#include "app/MainWindowOutlets.h"
#include "app/OperationRunner.h"
#include "app/voHelp.h"
#include "app/platform/Alerts.h"
#include "app/platform/BlockedCloseRequests.h"
#include "app/platform/DesktopOpen.h"
#include "app/platform/HiddenFileJournal.h"
#include "app/platform/PrivateTempFolder.h"
#include "app/platform/Updater.h"
#include "engines/engine_factory.h"

class QAction;
class QActionGroup;
class QTranslator;
class QWidget;
class voSuperFileList;
class WindowOperation;
struct OperationResult;
class ExtractionOperation;
struct ExtractionSource;
class cpp_archive_delegate;
class voDragOutData;

// What a listing counted.
struct ListingCounts {
  uint64_t items = 0, files = 0, folders = 0, encrypted = 0, size = 0;
};


// The program's central object: owns the main window with its sheets (outlets), the open
// archive (session) and the runner of the window's operations, and answers the engines'
// callbacks. Its methods are spread over files by concern (AppDelegate*.cpp). Fields read by
// both a worker and the GUI thread are atomic.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // `languages` gives the user's preferred languages (the system's by default).
  explicit AppDelegate(LanguageTables::LanguagesProvider languages = systemLanguages);
  ~AppDelegate() override;

  static QStringList systemLanguages();
  // Tells the layout loader about the windows' own widget classes; done before any window loads.
  static void registerWidgetClasses();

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
  // The same with the information icon, for news that is no failure (any thread).
  void information(const QString& title, const QString& message);
  void alertModal(const QString& title, const QString& message);
  void enableMainButtons();

  // The password question; the answer, or nothing after Cancel. `wasWrong`: the engine asks
  // again after a wrong password. GUI thread.
  std::optional<QString> uiRequestPassword(bool wasWrong = false);

  // The engines' callbacks, on the engine's thread: forwards to the engine's listener of the
  // moment (the operation that drives it, or opening's).
  void on_archive_handler_password_requested(vo_archive_handler* engine);
  void on_archive_handler_part_missing(vo_archive_handler* engine, const QString& text);
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                   const QString& text);
  // The alert for a missing volume `text` reported by `engine` while archive `serial` was open;
  // that archive closes two seconds later. GUI thread.
  void showMissingPart(vo_archive_handler* engine, const QString& text, uint64_t serial);
  // What an ended operation tells the user, as alerts. GUI thread.
  void showResult(const OperationResult& result);

  // Start-up and shell (AppDelegateShell.cpp), GUI thread.
  // Loads the main window and its menu from their layouts and connects the outlets.
  void loadMainWindow();
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Quit from the menu or the window's close: while an operation runs, asks first whether to
  // stop it.
  void requestQuit();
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
  // Makes `engine` the engine of the open archive, in the place of its kind; closing releases it
  // as any other. GUI thread.
  void useEngine(vo_engine_kind kind, std::unique_ptr<vo_archive_handler> engine);
  // A later volume of a multi-part set, judged by its name alone.
  static bool isLaterVolumeName(const QString& fileName);

  // Listing and closing (AppDelegateList.cpp), GUI thread.
  void populateFileList();
  // The listing itself, on the thread of `operation` (whose result gets what it has to say);
  // `serial` names the archive it is for.
  void listEntries(WindowOperation& operation, vo_archive_handler* engine, const QString& archiveName,
                   uint64_t serial);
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
  // The questions of a running extraction, with the user's answer. GUI thread.
  PromptAnswer doOverwritePrompt(const QString& destination);
  // `reason`: why the engine failed, shown after the prompt's text (translated where it can be).
  PromptAnswer doExtractFailedPrompt(const QString& archivePath, const vo_failure& failure = {});
  // Where `relative` is written below `folder`.
  static QString destinationOf(const QString& folder, const QString& relative);
  // Copies the archive's extended attributes onto the application bundles among `relatives`.
  void setBundleAttributes(const QString& archivePath, const QString& folder, const QStringList& relatives);
  // Every file and folder below `folder`, each folder after its contents; never `folder`.
  static QStringList getFilesForPath(const voSuperFileList& tree, const QString& folder);
  // The archive index of a file of the tree; all bits set for anything else.
  static uint64_t getIndexForName(voSuperFileList& tree, const QString& path);

  // Main window as a Linux program has it (AppDelegateWindow.cpp, and opening's shared rules in
  // AppDelegateOpen.cpp). GUI thread.
  // The Open panel's types, each with a name; the first lists every ending that opens.
  QStringList openPanelFilters();
  // Refuses a later volume of a multi-part set, saying so; true when refused.
  bool refusedAsLaterVolume(const QString& path);
  // The window title names the open archive; an empty path: no archive.
  void showArchiveInTitle(const QString& path);
  // The open archive's file name as texts show it.
  QString shownArchiveName() const;
  // Size and position of the main window between runs; false when none is stored.
  void saveWindowGeometry();
  bool restoreWindowGeometry();
  // The table's keys: Return opens the selected row, Backspace and Alt+Up go to the parent.
  void openSelectedRow();
  void goToParentFolder();

  // Extraction plan and failure reasons (AppDelegateExtract.cpp).
  // An engine's failure reason in the user's language: its fixed text translated, a detail after
  // ": " kept as given.
  QString failureReasonText(const vo_failure& failure);
  // Viewing and dragging out (AppDelegateView.cpp, AppDelegateDrag.cpp), GUI thread.
  // Opens a file of the tree with the desktop's application for its type, from a private copy.
  void doUserActionViewFile(const QString& name);
  // Makes the table a drag source for other programs; done when an archive opens.
  void makeTableDragSource();
  // The GUI thread's half of viewing: opens the finished copy at `path`, or removes what is left
  // of it and says so unless the user stopped it.
  void copyForViewingDone(const QString& name, const QString& path, bool usable, bool stopped,
                          const vo_failure& failure);
  // Why the copy of `name` could not be made, for an alert; `reason` in the system's words.
  QString copyFailure(const QString& name, const QString& reason);
  // The data of a drag of rows of the folder shown, ".." left out; none when nothing is left or
  // while the window's operation runs. The rows' copies for targets that take files begin at
  // once, as the window's operation.
  voDragOutData* dragDataForRows(const QList<int>& rows);
  // Reads what a drop target wrote for direct saving; empty where the window system has no
  // direct saving (set at start-up on X11; tests replace it).
  std::function<QByteArray()> directSaveDestination;
  // Opens viewed copies with the desktop's applications; its watching ends with the program.
  DesktopOpener _desktopOpener;
  // Where copies for viewing and for drops are written.
  PrivateTempFolder _privateFolder;
  // Lists the hidden files that writers make beside their destinations, so that a later start
  // removes those a kill leaves.
  HiddenFileJournal _hiddenFiles;
  // ZIP editing (AppDelegateEdit.cpp, AppDelegateAdd.cpp) and the archive information sheet
  // (AppDelegateInfo.cpp).
  // What the information sheet reads (GUI thread).
  QString current_file_name() const;
  QString current_engine_name();
  uint64_t current_archive_size() const;
  uint64_t current_total_items() const;
  uint64_t current_total_files() const;
  uint64_t current_total_folders() const;
  uint64_t current_uncompressed_size() const;
  void tbtnInfoClicked();
  // Removing the selected rows, after the refusals and a confirmation (GUI thread).
  void tbtnDeleteClicked();
  void doRemoveSelected();
  // Encrypting every member: the sheet, then a worker; the archive is closed after success.
  void tbtnEncryptClicked();
  void encryptArchive(QString password, bool aes256, uint64_t serial);
  // Adding disk files and folders below the folder `target` of the archive (GUI thread); a drop
  // on `row` of the table (the row count or -1 for below the rows).
  void tbtnAddClicked();
  void uiAddFiles(const QStringList& paths, const QString& target);
  void tableViewAcceptDrop(const QStringList& paths, int row);
  // Connects the four editing toolbar items and the table's drops (from connectActions).
  void connectEditActions();
  // Chooses files and folders together and runs `chosen` with them after OK; tests replace it.
  std::function<void(QWidget* parent, const QString& title, const QString& prompt,
                     std::function<void(const QStringList&)> chosen)>
      chooseFilesAndFolders;

  // The engines' listener outside operations (opening), given to every engine when it is made.
  vo_archive_handler_delegate* engineDelegate() const;

  // The long work of the window runs as one operation at a time, started through the runner;
  // a start while one runs is refused (false) and nothing is started. GUI thread.
  bool startOperation(std::shared_ptr<Operation> operation);
  // Runs `body` as the window's operation.
  bool startWorker(std::function<void()> body);
  // The runner has an operation that has not yet ended.
  bool workerRunning() const;
  OperationRunner& runner() { return _work._runner; }
  // Says briefly, in the status line, that a request was refused because an operation runs; the
  // line's text comes back when the runner is idle again.
  void sayBusy();
  QString busyWord();

  // Secondary windows, disk usage and update checks (AppDelegateWindows.cpp,
  // AppDelegateDisk.cpp, AppDelegateUpdates.cpp), GUI thread.
  // Translates a window's content and its title with the table of its layout.
  void localizeWindow(const QString& table, QWidget* window);
  void miPreferencesClicked();
  void miAboutClicked();
  // The welcome window, unless the Open panel, a sheet or an archive is in the way.
  void showWelcome();
  // Whether a sheet, panel or alert is attached to the main window.
  bool hasSheet() const;
  void btnManageDiskUsageClicked();
  // Bytes of the volume holding `path`: its size, and what this user may still write; 0 when
  // unknown. Any thread.
  uint64_t hdSize(const QString& path) const;
  uint64_t hdFree(const QString& path) const;
  void updateFreeSpace();
  struct VolumeSpace {
    uint64_t total = 0, available = 0;
  };
  static VolumeSpace readVolumeSpace(const QString& path);
  // Reads the space of a volume; tests replace it.
  std::function<VolumeSpace(const QString& path)> volumeSpace = readVolumeSpace;
  // The update checker; null when the feed's address is not one it may use.
  std::unique_ptr<Updater> _updaterController;
  // Scheme and host of the update feed; tests point it at their own server before start-up.
  QString updateEndpoint = defaultUpdateEndpoint();
  static QString defaultUpdateEndpoint();
  // The maker's web site; empty: help opens the user guide installed with the program. Read
  // when a page is opened; tests choose it per instance.
  QString webSite = defaultWebSite();
  static QString defaultWebSite();
  // The page the disk-usage window links to; empty: no link. Tests choose it per instance.
  QString otherProductSite = defaultOtherProductSite();
  static QString defaultOtherProductSite();
  // A help page: `page` on the web site, or the installed guide's `section` without a site.
  QUrl helpPage(const QString& page, const QString& section) const;
  QUrl feedURL() const;
  void miCheckForUpdateClicked();
  void updaterFinished(const Updater::Finding& finding);
  void createSecondaryWindows();
  void connectSecondaryActions();
  void scheduleWelcome();
  void setUpUpdater();

  // Files written for viewing (the session's _temporaryFiles); deleted at quit or from the
  // disk-usage window (GUI thread).
  int numberOfTempFiles() const;
  void removeTempFiles();
  std::atomic<bool> _closing{false};

  voHelp _hlp;
  // The main window's widgets, sheets and other windows.
  MainWindowOutlets outlets;
  // The open archive.
  ArchiveSession session;

  // The clock of the progress throttle and of the delayed calls below, in milliseconds; tests
  // replace both together.
  std::function<int64_t()> clock;
  // Calls `call` on the GUI thread `milliseconds` later, unless `context` has gone by then.
  std::function<void(QObject* context, int milliseconds, std::function<void()> call)> later;
  // Starts a helper program without waiting and without a shell; tests replace it.
  std::function<void(const QString& program, const QStringList& arguments)> startProgram;
  // Ends the program's event loop; tests replace it.
  std::function<void()> quitApplication;
  // Opens a copy with the desktop's application for its type; `failed` runs when none could.
  // Tests replace it.
  std::function<void(const QString& path, std::function<void()> failed)> openForViewing;
  // Opens a web page in the browser; tests replace it.
  std::function<void(const QUrl& url)> openUrl;
  // Makes the engine of a kind; tests replace it.
  std::function<std::unique_ptr<vo_archive_handler>(vo_engine_kind, vo_archive_handler_delegate*)> makeEngine =
      make_engine;
  // Asks a two-button question with an apply-to-all box (title, message, buttons, box);
  // tests replace it.
  std::function<PromptAnswer(const QString&, const QString&, const QString&, const QString&, const QString&)> prompt;
  // Asks for an archive password (`wasWrong`: after a wrong one); tests replace it.
  std::function<std::optional<QString>(bool wasWrong)> passwordPrompt;

  // New archives: the window that collects items and writes them (voNewArchive*.cpp).
  void tbtnNewArchiveClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void askToStopAndQuit();
  // The runner has become idle: what waited for it goes on. GUI thread.
  void runnerIdle();
  // No operation, opening, sheet, panel or other window is in the way of opening an archive.
  bool idleForOpening() const;
  // Opens the archive handed over last while the window was not idle, once it is.
  void openWhenIdle();
  // Keeps the commands that would start an operation disabled while one runs.
  void connectRunner();
  void postAlert(const QString& title, const QString& message, bool information);
  void closeAfterMissingPart(vo_archive_handler* engine, uint64_t serial);
  void connectActions();
  // Cancels the running worker and waits for it, keeping the GUI thread's queue running so
  // that a worker waiting for the GUI thread can finish.
  void cancelAndWaitForWorker();
  void closeArchive();
  void populateFinished();
  void showListing();
  void createEngines();
  // The place of the engine of `kind`; null for none.
  std::unique_ptr<vo_archive_handler>* engineSlot(vo_engine_kind kind);
  ExtractionSource extractionSource() const;
  // A folder panel begun as a sheet; `chosen` runs with the folder after OK.
  void chooseFolder(const QString& title, const QString& prompt, std::function<void(const QString&)> chosen);
  // Extracts `names` into `folder`, paths kept relative to `base`, as the window's operation.
  void startExtraction(ExtractionSource source, QStringList names, QString folder, QString base);

  // Viewing and dragging out.
  struct DropCopy;
  // Waits for a drag's copies, with the sheet and the prompts, and answers the URLs of what was
  // written; keeps the events flowing meanwhile. When `requester` goes meanwhile (the target
  // stopped waiting), the copies stop at once and the user is told.
  QList<QUrl> finishDropCopy(std::shared_ptr<DropCopy> copy, const QObject* requester);
  // Stops a drag's copies and removes them once their operation has ended; says so when a
  // target gave up on them, unless the user had stopped them.
  void discardDropCopy(DropCopy& copy, bool targetGaveUp);
  // Direct saving of a drag's rows into `folder`, begun after the current events; false when
  // the archive they came from is no longer open.
  bool saveDropInto(const std::shared_ptr<DropCopy>& copy, const QString& folder);
  bool _launched = false;           // start-up has finished
  QStringList _openBeforeLaunch;  // requests kept until start-up has finished
  QString _openWhenIdle;          // the last archive handed over while the window was not idle
  QPointer<QWidget> _quitQuestion;  // the question before stopping an operation and quitting
  std::unique_ptr<BlockedCloseRequests> _blockedCloses;
  // The runner of the window's operations and what shows that it is busy.
  struct Work {
    OperationRunner _runner;
    // The commands that start operations; disabled together while one runs.
    QPointer<QActionGroup> _busyGate;
    QString _statusBeforeBusy;  // the status line's text before a refusal replaced it
    bool _sayingBusy = false;
  } _work;
  QObject* _mainWindowObject = nullptr;  // compared as a plain object: it may be mid-destruction

  LanguageTables _languageFiles;
  std::unique_ptr<cpp_archive_delegate> _cpp_delegate;
};
