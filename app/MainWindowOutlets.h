#pragma once
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <memory>

class QAction;
class QLabel;
class QMainWindow;
class QMenuBar;
class QTableView;
class QTimer;
class voAbout;
class voArchiveInfo;
class voDiskUsage;
class voEncryptArchive;
class voFileTableModel;
class voLevelIndicator;
class voNewArchive;
class voPreferences;
class voProgress;
class voTextField;
class voWelcome;

// The main window's widgets as the layouts name them, and the sheets and windows shown on it.
// Owned by AppDelegate; GUI thread, unless a field says otherwise.
struct MainWindowOutlets {
  MainWindowOutlets();
  ~MainWindowOutlets();
  MainWindowOutlets(const MainWindowOutlets&) = delete;
  MainWindowOutlets& operator=(const MainWindowOutlets&) = delete;

  std::unique_ptr<voArchiveInfo> _archiveinfo;
  std::unique_ptr<voEncryptArchive> _encryptarchive;
  std::unique_ptr<voPreferences> _preferences;
  std::unique_ptr<voAbout> _about;
  std::unique_ptr<voWelcome> _welcome;
  std::unique_ptr<voDiskUsage> _du;
  QPointer<QAction> miPreferences, miAbout, miCheckForUpdate;
  QPointer<voLevelIndicator> liFreeSpace;
  QPointer<QLabel> lblDiskUsage;
  QPointer<voTextField> lblUpdateLink;  // the download page of an update found
  QUrl _updateDownloadPage;
  QTimer* _freeSpaceTimer = nullptr;

  QPointer<QMainWindow> window;
  QPointer<QMenuBar> mainMenu;
  QPointer<QAction> miNew, miOpen, miClose;
  QPointer<QAction> tbtnNewArchive, tbtnOpenArchive;
  QPointer<QAction> tbtnSelectAll, tbtnSelectNone, tbtnExtractSelected, tbtnExtractAll, tbtnAdd, tbtnDelete,
      tbtnEncrypt, tbtnInfo;
  QPointer<QLabel> lblStatusbar, pcArchive;
  QPointer<QTableView> tvFileList;
  QPointer<voFileTableModel> _tableModel;  // owned by the table

  std::unique_ptr<voProgress> _progress;
  // The progress sheet has been asked for and not yet hidden (any thread asks).
  std::atomic<bool> _progress_showing{false};

  // The window that collects items for a new archive and writes them.
  std::unique_ptr<voNewArchive> _newarch;
};
