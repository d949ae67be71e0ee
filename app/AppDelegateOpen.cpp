// Opening an archive: requests from the desktop, the Open panel, and the engines' turn.
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"
#include "app/platform/PerformAndWait.h"
#include "engines/engine_factory.h"

namespace {

constexpr int kDesktopOpenDelay = 500;
constexpr int kPanelOpenDelay = 200;

const QStringList kOpenPanelExtensions = {"vortel", "zip", "zipx", "rar", "r01", "tar", "gz",
                                          "tgz",    "bz2", "tbz",  "tbz2", "001", "7z",  "xz"};

// One pattern per extension that matches it in any mix of cases: "*.[zZ][iI][pP]".
QString anyCasePattern(const QString& extension) {
  QString pattern = "*.";
  for (const QChar c : extension) {
    pattern += c.isLetter() ? QString("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
  }
  return pattern;
}

}  // namespace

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
  if (_progress_showing || _opening_file || _closing || isModalShowing()) return false;
  QTimer::singleShot(kDesktopOpenDelay, this, [this, path] { doOpenArchive(path); });
  return true;
}

void AppDelegate::tbtnOpenArchiveClicked() {
  if (_opening_file) return;
  _opening_file = true;
  auto* panel = new QFileDialog(window, getLocMsg("Open Archive"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  const QString folder = _hlp.getPrefStr("vortel.od");
  if (!folder.isEmpty()) panel->setDirectory(folder);
  QStringList patterns;
  for (const QString& extension : kOpenPanelExtensions) patterns << anyCasePattern(extension);
  panel->setOption(QFileDialog::HideNameFilterDetails);
  panel->setNameFilter(QString("%1 (%2)").arg(getLocMsg("Open Archive"), patterns.join(' ')));
  QObject::connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
    const QStringList chosen = panel->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
      _opening_file = false;
      return;
    }
    const QString path = chosen.first();
    const QFileInfo info(path);
    _hlp.setPrefStr("vortel.od", info.absolutePath());
    _multi_missing = 0;
    if (isLaterVolumeName(info.fileName())) {
      _opening_file = false;
      alert(formatMessage(getLocMsg("%@ is a multipart archive"), {info.fileName()}),
            getLocMsg("You did not open the first part of the archive.  Make sure all parts are located in the same "
                      "folder and try again by selecting the first part."));
      return;
    }
    QTimer::singleShot(kPanelOpenDelay, this, [this, path] { doOpenArchive(path); });
  });
  panel->open();
}

void AppDelegate::doOpenArchive(const QString& path) {
  if (!isGuiThread()) {
    QMetaObject::invokeMethod(this, [this, path] { doOpenArchive(path); }, Qt::QueuedConnection);
    return;
  }
  if (_populating) {
    _pendingOpen = path;
    _closeAfterPopulate = false;
    return;
  }
  if (_closing) return;
  _multi_extract_mode = false;
  miCloseClicked();
  // Busy from here to the end of the listing: a password prompt inside open() runs a nested
  // event loop, and an open or close arriving through it must wait rather than free engines.
  _populating = true;
  _multi_missing = 0;
  createEngines();

  // The engines were made by kind in createEngines; the factory decides which one serves.
  const auto engine_of = [this](vo_engine_kind kind) -> vo_archive_handler* {
    const std::pair<vo_engine_kind, vo_archive_handler*> made[] = {
        {kEngineZip, _zip.get()}, {kEngineTar, _uni.get()}, {kEngineRar, _rar.get()}, {kEngineSevenZip, _svenz.get()}};
    for (const auto& [made_kind, engine] : made) {
      if (made_kind == kind) return engine;
    }
    return nullptr;
  };
  const vo_engine_kind opened = open_with_first_engine(path.toStdString(), engine_of);
  if (opened != kEngineNone) {
    _file_open = opened;
    _archive = engine_of(opened);
  }

  _opening_file = false;
  MainQueue::instance().post(this, [this] { applicationShouldHandleReopen(); });
  if (_archive) {
    makeTableDragSource();
    _currentArchive = path;
    populateFileList();
    return;
  }
  _file_open = 0;
  if (_multi_missing == 0) {
    alert(getLocMsg("Error Loading"),
          formatMessage(getLocMsg("'%@' is of an unsupported format, the wrong part of a multi-part split archive, or "
                                  "requires the correct password."),
                        {QFileInfo(path).fileName()}));
  }
  populateFinished();
}
