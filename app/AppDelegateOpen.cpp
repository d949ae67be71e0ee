// Opening an archive: requests from the desktop, the Open panel, and the engines' turn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/FileChooser.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/platform/PerformAndWait.h"
#include "engines/engine_factory.h"

namespace {

constexpr int kDesktopOpenDelay = 500;
constexpr int kPanelOpenDelay = 200;

// The Open panel's types: a name and the file-name endings that the engines open. A plain
// ".gz" or ".xz" is no tar archive, and ".r01" is always a later volume, so neither is offered.
struct OpenPanelType {
  const char* name;
  QStringList endings;
};
const OpenPanelType kOpenPanelTypes[] = {
    {"ZIP archives", {"zip", "zipx"}},
    {"RAR archives", {"rar"}},
    {"7z archives", {"7z", "001"}},
    {"Tar archives", {"tar", "tar.gz", "tgz", "tar.bz2", "tbz", "tbz2", "tar.xz", "txz"}},
};

// One pattern per extension that matches it in any mix of cases: "*.[zZ][iI][pP]".
QString anyCasePattern(const QString& extension) {
  QString pattern = "*.";
  for (const QChar c : extension) {
    pattern += c.isLetter() ? QString("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
  }
  return pattern;
}

QString patternsFor(const QStringList& endings) {
  QStringList patterns;
  for (const QString& ending : endings) patterns << anyCasePattern(ending);
  return patterns.join(' ');
}

// A file that does not exist, is no regular file, or cannot be opened for reading.
bool isReadableFile(const QString& path) {
  // Only a regular file is opened: opening a device or a FIFO may have effects of its own.
  const QByteArray file = native::toBytes(path);
  struct stat info {};
  if (::stat(file.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

QStringList AppDelegate::openPanelFilters() {
  QStringList all, filters;
  for (const OpenPanelType& type : kOpenPanelTypes) {
    all << type.endings;
    filters << QString("%1 (%2)").arg(getLocMsg(type.name), patternsFor(type.endings));
  }
  filters.prepend(QString("%1 (%2)").arg(getLocMsg("Archives"), patternsFor(all)));
  return filters;
}

bool AppDelegate::refusedAsLaterVolume(const QString& path) {
  const QString name = native::shown(QFileInfo(path).fileName());
  if (!isLaterVolumeName(name)) return false;
  alert(formatMessage(getLocMsg("%@ is a multipart archive"), {name}),
        getLocMsg("You did not open the first part of the archive.  Make sure all parts are located in the same "
                  "folder and try again by selecting the first part."));
  return true;
}

bool AppDelegate::isLaterVolumeName(const QString& fileName) {
  const QString name = fileName.toLower();
  static const QRegularExpression partVolume(R"(\.part(\d+)\.rar$)");
  const QRegularExpressionMatch part = partVolume.match(name);
  if (part.hasMatch()) return part.captured(1).toULongLong() != 1;
  const QString extension = QFileInfo(name).suffix();
  return extension == QLatin1String("r00") || extension == QLatin1String("r01") || extension == QLatin1String("z01");
}

bool AppDelegate::applicationOpenFile(const QString& path) {
  if (!_launched) {
    _openBeforeLaunch.append(path);
    return true;
  }
  if (_closing) return false;
  // Kept, the last one only, until nothing is in the way; what was in the way is left alone.
  if (!idleForOpening()) {
    _openWhenIdle = path;
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    return true;
  }
  later(this, kDesktopOpenDelay, [this, path] { doOpenArchive(path); });
  return true;
}

bool AppDelegate::idleForOpening() const {
  if (_work._runner.busy() || session._populating || session._opening_file || outlets._progress_showing || isModalShowing()) return false;
  if (!outlets.window) return true;
  // A panel of the window (Extract To, Add) is as much in the way as a sheet.
  for (const QWidget* child : outlets.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->isVisible() && qobject_cast<const QFileDialog*>(child)) return false;
  }
  return !_quitQuestion || !_quitQuestion->isVisible();
}

void AppDelegate::openWhenIdle() {
  if (_openWhenIdle.isEmpty() || _closing || !idleForOpening()) return;
  qApp->removeEventFilter(this);
  applicationOpenFile(std::exchange(_openWhenIdle, QString()));
}

void AppDelegate::tbtnOpenArchiveClicked() {
  if (session._opening_file) return;
  session._opening_file = true;
  auto* panel = new QFileDialog(outlets.window, getLocMsg("Open Archive"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  const QString folder = _hlp.getPrefStr("vortel.od");
  if (!folder.isEmpty()) panel->setDirectory(folder);
  panel->setOption(QFileDialog::HideNameFilterDetails);
  panel->setNameFilters(openPanelFilters());
  QObject::connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
    const QStringList chosen = chosenPaths(*panel);
    if (result != QDialog::Accepted || chosen.isEmpty()) {
      session._opening_file = false;
      return;
    }
    const QString path = chosen.first();
    _hlp.setPrefStr("vortel.od", QFileInfo(path).absolutePath());
    session._multi_missing = 0;
    if (refusedAsLaterVolume(path)) {
      session._opening_file = false;
      return;
    }
    later(this, kPanelOpenDelay, [this, path] { doOpenArchive(path); });
  });
  panel->open();
}

void AppDelegate::doOpenArchive(const QString& path) {
  if (!isGuiThread()) {
    QMetaObject::invokeMethod(this, [this, path] { doOpenArchive(path); }, Qt::QueuedConnection);
    return;
  }
  if (session._populating) {
    session._pendingOpen = path;
    session._closeAfterPopulate = false;
    return;
  }
  if (_closing) return;
  // Every way of opening (panel, desktop, second start) follows the same volume rules; a refused
  // file leaves the open archive as it was.
  if (refusedAsLaterVolume(path)) {
    session._opening_file = false;
    return;
  }
  miCloseClicked();
  // Busy from here to the end of the listing: a password prompt inside open() runs a nested
  // event loop, and an open or close arriving through it must wait rather than free engines.
  session._populating = true;
  session._multi_missing = 0;
  session._openingArchive = path;
  createEngines();

  // The engines were made by kind in createEngines; the factory decides which one serves.
  const auto engine_of = [this](vo_engine_kind kind) -> vo_archive_handler* {
    std::unique_ptr<vo_archive_handler>* slot = engineSlot(kind);
    return slot ? slot->get() : nullptr;
  };
  const vo_engine_kind opened = open_with_first_engine(native::toStdString(path), engine_of);
  if (opened != kEngineNone) {
    session._file_open = opened;
    session._archive = engine_of(opened);
  }

  session._opening_file = false;
  MainQueue::instance().post(this, [this] { applicationShouldHandleReopen(); });
  if (session._archive) {
    makeTableDragSource();
    session._currentArchive = path;
    showArchiveInTitle(path);
    populateFileList();
    return;
  }
  session._file_open = 0;
  if (session._multi_missing == 0) {
    const QString name = native::shown(QFileInfo(path).fileName());
    alert(getLocMsg("Error Loading"),
          isReadableFile(path)
              ? formatMessage(getLocMsg("'%@' is of an unsupported format, the wrong part of a multi-part split "
                                        "archive, or requires the correct password."),
                              {name})
              : formatMessage(getLocMsg("'%@' cannot be found or cannot be read."), {name}));
  }
  populateFinished();
}
