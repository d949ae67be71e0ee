// Extraction of the open archive into a folder the user chooses, with its prompts.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"
#include "app/LanguageTables.h"
#include "app/MessageFormat.h"
#include "app/platform/BelowFolder.h"
#include "app/platform/ExtendedAttributes.h"
#include "app/platform/FileChooser.h"
#include "app/platform/NativePath.h"
#include "app/voFileTableModel.h"
#include "app/voSuperFileList.h"
#include "engines/extraction_plan.h"
#include "engines/failure_reasons.h"

namespace {

// Text after the last '/', or the whole string when there is none; a path ending in '/' gives an
// empty string.
QString lastComponent(const QString& path) { return path.section('/', -1); }

// The home folder written as "~", as the prompts show paths.
QString abbreviatedWithTilde(const QString& path) {
  const QString home = QDir::homePath();
  // The home folder must be longer than "/" and match whole components: with home "/home/u",
  // "/home/u/Desktop/x" becomes "~/Desktop/x" while "/home/user2" is left as it is.
  if (home.size() > 1 && (path == home || path.startsWith(home + "/"))) return "~" + path.mid(home.size());
  return path;
}

}  // namespace

QString AppDelegate::destinationOf(const QString& folder, const QString& relative) {
  // One trailing '/' is dropped so that "out/" and "out" give the same destination for an entry.
  const QString base = folder.endsWith('/') ? folder.chopped(1) : folder;
  return native::fromBytes(entry_destination(native::toStdString(base), native::toStdString(relative)));
}

// Walks the tree depth first and returns each path below `folder`, every folder after everything
// inside it and never `folder` itself. With a folder "a" holding "b", and a file "c", the order is
// a/b, a, c. A file is pushed as a frame with no children, so it is added on the next pass.
QStringList AppDelegate::getFilesForPath(const voSuperFileList& tree, const QString& folder) {
  // An explicit stack rather than recursion: the archive decides how deep its folders go.
  struct Frame {
    QString path;
    QStringList children;
    qsizetype next = 0;
  };
  auto childrenOf = [&tree](const QString& path) {
    const auto names = tree.getFilesForPath(path);
    // A path the tree does not know gives no children rather than failing.
    return names ? *names : QStringList();
  };
  QStringList result;
  std::vector<Frame> stack;
  stack.push_back({folder, childrenOf(folder)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      const QString done = top.path;
      stack.pop_back();
      if (!stack.empty()) result << done;
      continue;
    }
    // The counter is advanced before push_back: the push may reallocate the stack and leave `top`
    // dangling, so nothing reads `top` after it.
    const QString child = joinedPath(top.path, top.children[top.next++]);
    stack.push_back({child, childrenOf(child)});
  }
  return result;
}

uint64_t AppDelegate::getIndexForName(voSuperFileList& tree, const QString& path) {
  const QVariantMap* info = tree.getUserDataForFile(path);
  // A missing entry, a missing "index" key or a value that is not an unsigned 64-bit number all
  // give kImpliedIndex.
  if (!info || !info->contains("index")) return vo_archive_entry::kImpliedIndex;
  bool ok = false;
  const uint64_t index = info->value("index").toULongLong(&ok);
  return ok ? index : vo_archive_entry::kImpliedIndex;
}

// Gathers the tree, engine, engine kind and archive path as the session holds them when the
// extraction starts.
ExtractionSource AppDelegate::extractionSource() const { return {session._files, session._archive, session._file_open, session._currentArchive}; }

void AppDelegate::chooseFolder(const QString& title, const QString& prompt,
                               std::function<void(const QString&)> chosen) {
  // A window-modal panel that does not block and deletes itself when closed. It starts in the
  // folder stored under "vortel.sd", and `chosen` runs only when the panel is accepted with a path
  // and the same archive is still open.
  auto* panel = new QFileDialog(outlets.window, getLocMsg(title));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, getLocMsg(prompt));
  const QString start = _hlp.getPrefStr("vortel.sd");
  if (!start.isEmpty()) panel->setDirectory(start);
  const uint64_t serial = session._open_serial;
  QObject::connect(panel, &QFileDialog::finished, this, [this, panel, serial, chosen = std::move(chosen)](int result) {
    const QStringList folders = chosenPaths(*panel);
    if (result != QDialog::Accepted || folders.isEmpty()) return;
    // The archive the panel was opened for has gone meanwhile.
    if (session._open_serial != serial || !session._archive) return;
    chosen(folders.first());
  });
  panel->open();
}

void AppDelegate::tbtnExtractSelectedClicked() {
  if (!outlets.tvFileList || outlets.tvFileList->selectionModel()->selectedRows().isEmpty()) {
    alert(getLocMsg("Nothing to do"), getLocMsg("Select some items and try again."));
    return;
  }
  // The panel opens in a later pass of the event loop.
  QTimer::singleShot(0, this, [this] { uiDoExtractSelected(); });
}

void AppDelegate::uiDoExtractSelected() {
  // The rows become tree paths now, on the GUI thread: the folder shown may change before
  // the worker would read it.
  QModelIndexList rows = outlets.tvFileList->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // selectedRows follows the order of selection, so the names are sorted into the table's order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex& row : rows) {
    // Rows past the model's current end are skipped.
    if (row.row() >= outlets._tableModel->rowCount()) continue;
    const QString name = outlets._tableModel->rows()[row.row()].name;
    // The ".." row leads to the parent folder and is no entry to extract.
    if (name != QLatin1String("..")) names << rowPath(name);
  }
  // The base is taken together with the names, so both describe the same folder even if the view
  // moves while the panel is open.
  const QString base = session._currentPath;
  chooseFolder("Extract To", "Select Folder", [this, names, base](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), names, folder, base);
  });
}

void AppDelegate::tbtnExtractAllClicked() {
  // An archive of folders only still has folders to make.
  if (!session._archive || session._archive->entries.empty()) {
    alert(getLocMsg("Nothing to do"), getLocMsg("This archive holds no files to extract."));
    return;
  }
  chooseFolder("Extract All To", "Select Folder", [this](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    // "/" selects the whole tree, and with "/" as the base every path is kept in full below the
    // chosen folder.
    startExtraction(extractionSource(), {"/"}, folder, "/");
  });
}

void AppDelegate::doUserActionExtractApp(const QString& name) {
  // Checked before the panel opens; startExtraction checks again once a folder has been chosen.
  if (workerRunning()) {
    sayBusy();
    return;
  }
  const QString base = session._currentPath;
  chooseFolder("Extract App To", "Extract App to Folder", [this, name, base](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), {name}, folder, base);
  });
}

void AppDelegate::doUserActionExtractFile(const QString& name) {
  if (workerRunning()) {
    sayBusy();
    return;
  }
  const QString base = session._currentPath;
  chooseFolder("Extract File To", "Extract File to Folder", [this, name, base](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), {name}, folder, base);
  });
}

void AppDelegate::startExtraction(ExtractionSource source, QStringList names, QString folder, QString base) {
  // A folder chosen while another operation began (a drop's copies) is not taken silently.
  if (workerRunning()) {
    alert(getLocMsg("Nothing was extracted"), busyWord());
    return;
  }
  startOperation(std::make_unique<ExtractionOperation>(*this, ExtractionOperation::Purpose::extract, std::move(source),
                                                       std::move(names), std::move(folder), std::move(base)));
}

QString AppDelegate::failureReasonText(const vo_failure& failure) {
  // The fixed reason (or errno's) in the user's language, keyed by its English words; then the
  // detail as the engine gave it.
  QString words;
  switch (failure.code) {
    case vo_reason::none:
    // For none and other, only the engine's detail is shown, untranslated.
    case vo_reason::other: return native::shown(native::fromBytes(failure.detail));
    case vo_reason::system: words = getLocMsg(QString::fromStdString(vortel::reason::errno_english(failure.error))); break;
    default: words = getLocMsg(QString::fromUtf8(vortel::reason::english(failure.code))); break;
  }
  if (failure.detail.empty()) return words;
  // A detail that is a fixed text ("CRC-32 mismatch") is translated; any other stays as given.
  const QString detail = native::shown(native::fromBytes(failure.detail));
  const QString translated = getLocMsg(detail);
  // A lookup that returns the detail unchanged, as cleanString leaves it, keeps the detail as
  // given. A system failure with the detail "x.txt" reads as the translated errno text, then ":
  // x.txt".
  return words + QLatin1String(": ") + (translated == cleanString(detail) ? detail : translated);
}

void AppDelegate::setBundleAttributes(const QString& archivePath, const QString& folder, const QStringList& relatives) {
  // Without readable extended attributes from the archive, no bundle is marked.
  const auto attributes = _hlp.getExtendedAttributes(archivePath.isEmpty() ? getLocMsg("N/A") : archivePath);
  if (!attributes) return;
  QStringList bundles;
  for (const QString& relative : relatives) {
    const QString destination = destinationOf(folder, relative);
    if (!destination.contains(".app/Contents/MacOS/")) continue;
    QString path = QFileInfo(destination).path();
    while (!lastComponent(path).endsWith("app") && path.size() >= 5) path = QFileInfo(path).path();
    // Resource-fork copies under "__MACOSX" are skipped, and each bundle is marked once however
    // many of its files were extracted.
    if (path.contains("/__MACOSX/") || bundles.contains(path)) continue;
    bundles << path;
  }
  const QString root = destinationOf(folder, "");
  for (const QString& bundle : bundles) {
    // Only bundles below the chosen folder, reached without following a link.
    if (!bundle.startsWith(root)) continue;
    // The part of the bundle's path after the chosen folder is opened relative to that folder.
    const below::FolderFd fd = below::openFolder(native::toStdString(folder), native::toStdString(bundle.mid(root.size())));
    if (fd.valid()) xattrs::write(fd.get(), *attributes);
  }
}

PromptAnswer AppDelegate::doOverwritePrompt(const QString& destination) {
  return prompt(
      getLocMsg("File Exists"),
      formatMessage(getLocMsg("'%@' already exists, would you like to overwrite it?"), {abbreviatedWithTilde(destination)}),
      getLocMsg("Overwrite"), getLocMsg("Skip"), getLocMsg("Apply to all existing files"));
}

PromptAnswer AppDelegate::doExtractFailedPrompt(const QString& archivePath, const vo_failure& failure) {
  QString message = formatMessage(getLocMsg("Unable to extract '%@', would you like to try and continue extracting the "
                                            "next file from the archive?"),
                                  {abbreviatedWithTilde(archivePath)});
  const QString reason = failureReasonText(failure);
  // The reason goes after a blank line, and only when there is one.
  if (!reason.isEmpty()) message += "\n\n" + reason;
  return prompt(getLocMsg("Error Extracting"), message, getLocMsg("Continue"), getLocMsg("Cancel"),
                getLocMsg("Apply to all existing files"));
}
