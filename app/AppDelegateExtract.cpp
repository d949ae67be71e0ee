// Extraction of the open archive into a folder the user chooses, with its prompts.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/BelowFolder.h"
#include "app/platform/ExtendedAttributes.h"
#include "app/platform/MainQueue.h"
#include "app/platform/PerformAndWait.h"
#include "common/safe_fs.h"

namespace {

constexpr int64_t kFirstButton = 1000;

// One file of a run: its path in the tree, where it goes below the chosen folder, and its
// archive index.
struct ExtractionPair {
  QString archivePath;
  QString relative;
  uint64_t index;
};

QString lastComponent(const QString& path) { return path.section('/', -1); }

// A path below the chosen folder: repeated separators collapsed, no leading one.
QString relativeOf(const QString& path) { return path.split('/', Qt::SkipEmptyParts).join('/'); }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

QString destinationOf(const QString& folder, const QString& relative) {
  const QString base = folder.endsWith('/') ? folder.chopped(1) : folder;
  return QString::fromStdString(entry_destination(utf8(base), utf8(relative)));
}

// The home folder written as "~", as the prompts show paths.
QString abbreviatedWithTilde(const QString& path) {
  const QString home = QDir::homePath();
  if (home.size() > 1 && (path == home || path.startsWith(home + "/"))) return "~" + path.mid(home.size());
  return path;
}

}  // namespace

QStringList AppDelegate::getFilesForPath(const voSuperFileList& tree, const QString& folder) {
  // An explicit stack rather than recursion: the archive decides how deep its folders go.
  struct Frame {
    QString path;
    QStringList children;
    qsizetype next = 0;
  };
  auto childrenOf = [&tree](const QString& path) {
    const auto names = tree.getFilesForPath(path);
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
    const QString child = joinedPath(top.path, top.children[top.next++]);
    stack.push_back({child, childrenOf(child)});
  }
  return result;
}

uint64_t AppDelegate::getIndexForName(voSuperFileList& tree, const QString& path) {
  const QVariantMap* info = tree.getUserDataForFile(path);
  if (!info || !info->contains("index")) return vo_archive_entry::kImpliedIndex;
  bool ok = false;
  const uint64_t index = info->value("index").toULongLong(&ok);
  return ok ? index : vo_archive_entry::kImpliedIndex;
}

ExtractionSource AppDelegate::extractionSource() const { return {_files, _archive, _file_open, _currentArchive}; }

void AppDelegate::chooseFolder(const QString& title, const QString& prompt,
                               std::function<void(const QString&)> chosen) {
  auto* panel = new QFileDialog(window, getLocMsg(title));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, getLocMsg(prompt));
  const QString start = _hlp.getPrefStr("vortel.sd");
  if (!start.isEmpty()) panel->setDirectory(start);
  const uint64_t serial = _open_serial;
  QObject::connect(panel, &QFileDialog::finished, this, [this, panel, serial, chosen = std::move(chosen)](int result) {
    const QStringList folders = panel->selectedFiles();
    if (result != QDialog::Accepted || folders.isEmpty()) return;
    // The archive the panel was opened for has gone meanwhile.
    if (_open_serial != serial || !_archive) return;
    chosen(folders.first());
  });
  panel->open();
}

void AppDelegate::tbtnExtractSelectedClicked() {
  if (!tvFileList || tvFileList->selectionModel()->selectedRows().isEmpty()) {
    alert(getLocMsg("Nothing to do"), getLocMsg("Select some items and try again."));
    return;
  }
  // The panel opens in a later pass of the event loop.
  QTimer::singleShot(0, this, [this] { uiDoExtractSelected(); });
}

void AppDelegate::uiDoExtractSelected() {
  // The rows become tree paths now, on the GUI thread: the folder shown may change before
  // the worker would read it.
  QModelIndexList rows = tvFileList->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex& row : rows) {
    if (row.row() >= _tableModel->rowCount()) continue;
    const QString name = _tableModel->rows()[row.row()].name;
    if (name != QLatin1String("..")) names << rowPath(name);
  }
  const QString base = _currentPath;
  chooseFolder("Extract To", "Select Folder", [this, names, base](const QString& folder) {
    showProgress();
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), names, folder, base);
  });
}

void AppDelegate::tbtnExtractAllClicked() {
  // An archive of folders only has no file in the tree: "/" would be taken for a file.
  if (!_files->isFolder("/")) {
    alert(getLocMsg("Nothing to do"), getLocMsg("This archive holds no files to extract."));
    return;
  }
  chooseFolder("Extract All To", "Select Folder", [this](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), {"/"}, folder, "/");
  });
}

void AppDelegate::doUserActionExtractApp(const QString& name) {
  const QString base = _currentPath;
  chooseFolder("Extract App To", "Extract App to Folder", [this, name, base](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), {name}, folder, base);
  });
}

void AppDelegate::doUserActionExtractFile(const QString& name) {
  const QString base = _currentPath;
  chooseFolder("Extract File To", "Extract File to Folder", [this, name, base](const QString& folder) {
    _hlp.setPrefStr("vortel.sd", folder);
    startExtraction(extractionSource(), {name}, folder, base);
  });
}

void AppDelegate::startExtraction(ExtractionSource source, QStringList names, QString folder, QString base) {
  startWorker([this, source = std::move(source), names = std::move(names), folder = std::move(folder),
               base = std::move(base)] {
    setFailedPromptDefaults();
    setOverwritePromptDefaults();
    showProgress();
    try {
      extractFiles(source, names, folder, base);
      hideProgress();
    } catch (...) {
      _multi_extract_mode = false;
      hideProgress();
      alert(getLocMsg("Error Extracting"), getLocMsg("Vortel was unable to load this file (a)."));
    }
  });
}

bool AppDelegate::extractFiles(const ExtractionSource& source, const QStringList& names, const QString& folder,
                               const QString& base) {
  voSuperFileList& tree = *source.tree;
  setProgress(getLocMsg("Preparing to Extract"), getLocMsg("Building list of files..."), 101, false);
  std::vector<ExtractionPair> pairs;
  for (const QString& name : names) {
    if (!tree.isFolder(name)) {
      pairs.push_back({name, relativeOf(lastComponent(name)), 0});
      continue;
    }
    for (const QString& path : getFilesForPath(tree, name)) {
      if (tree.isFolder(path)) continue;
      // Only the leading base goes: the selected folder's own name stays in the path.
      const QString relative = base == QLatin1String("/") || !path.startsWith(base + "/") ? path : path.mid(base.size());
      pairs.push_back({path, relativeOf(relative), 0});
    }
  }

  setProgress(getLocMsg("Preparing to Extract"), getLocMsg("Optimizing extraction lists..."), 101, false);
  // Ascending archive index: an engine that reads its archive in order never goes back.
  for (ExtractionPair& pair : pairs) pair.index = getIndexForName(tree, pair.archivePath);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ExtractionPair& a, const ExtractionPair& b) { return a.index < b.index; });

  setProgress(getLocMsg("Extracting Files"), "", 0, true);
  // Members go below the chosen folder under shortened paths, so the engine is told where the
  // extraction root is rather than guessing it from the names.
  if (source.engine) source.engine->extraction_root = utf8(folder);
  _multi_extract_mode = pairs.size() >= 2;
  _multi_extract_total = pairs.size();
  _multi_extract_current = 0;
  bool result = true;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const ExtractionPair& pair = pairs[i];
    _multi_extract_current = i;
    if (source.kind == kEngineRar) {
      // The RAR engine reports no progress of its own.
      on_archive_handler_progress(1, source.engine, i, pairs.size(), destinationOf(folder, pair.relative));
    }
    result = extractFile(source, pair.archivePath, folder, pair.relative);
    if (_progress->userCancelled()) {
      result = true;
      break;
    }
    if (!result) {
      if (!_failed_prompt_remember) performOnMainAndWait([&] { doExtractFailedPrompt(pair.archivePath); });
      if (_failed_prompt_result != kFirstButton) break;
    }
  }
  _multi_extract_mode = false;
  if (source.engine) source.engine->extraction_root.clear();

  QStringList relatives;
  for (const ExtractionPair& pair : pairs) relatives << pair.relative;
  setBundleAttributes(source.archivePath, folder, relatives);
  return result;
}

bool AppDelegate::extractFile(const ExtractionSource& source, const QString& archivePath, const QString& folder,
                              const QString& relative) {
  try {
    const std::string root = utf8(folder);
    const std::string rel = utf8(relative);
    // Nothing is written above the chosen folder or through a link in it.
    if (!vortel::fs::is_safe_relative_path(rel)) return false;
    const QString destination = destinationOf(folder, relative);
    if (below::exists(root, rel)) {
      if (_overwrite_should_prompt) {
        performOnMainAndWait([&] { doOverwritePrompt(destination); });
        if (_overwrite_prompt_remember) _overwrite_should_prompt = false;
      }
      if (_overwrite_prompt_result != kFirstButton) return true;
      // The existing file stays until the engine renames the complete new one over it, so a
      // failed extraction never loses it; an existing folder stays in any case.
    }
    if (!source.tree->isFolder(archivePath) && !vortel::fs::make_dirs_below(root, parent_path(rel))) return false;
    const uint64_t index = getIndexForName(*source.tree, archivePath);
    if (index == vo_archive_entry::kImpliedIndex || !source.engine) return false;
    if (!_multi_extract_mode) {
      setProgress(getLocMsg("Please wait ..."),
                  formatMessage(getLocMsg("Preparing to extract '%@'."), {lastComponent(destination)}), 101, false);
    }
    return source.engine->extract_to_file(index, utf8(destination));
  } catch (...) {
    return false;
  }
}

void AppDelegate::setBundleAttributes(const QString& archivePath, const QString& folder, const QStringList& relatives) {
  const auto attributes = _hlp.getExtendedAttributes(archivePath.isEmpty() ? getLocMsg("N/A") : archivePath);
  if (!attributes) return;
  QStringList bundles;
  for (const QString& relative : relatives) {
    const QString destination = destinationOf(folder, relative);
    if (!destination.contains(".app/Contents/MacOS/")) continue;
    QString path = QFileInfo(destination).path();
    while (!lastComponent(path).endsWith("app") && path.size() >= 5) path = QFileInfo(path).path();
    if (path.contains("/__MACOSX/") || bundles.contains(path)) continue;
    bundles << path;
  }
  const QString root = destinationOf(folder, "");
  for (const QString& bundle : bundles) {
    // Only bundles below the chosen folder, reached without following a link.
    if (!bundle.startsWith(root)) continue;
    const below::FolderFd fd = below::openFolder(utf8(folder), utf8(bundle.mid(root.size())));
    if (fd.valid()) xattrs::write(fd.get(), *attributes);
  }
}

void AppDelegate::doOverwritePrompt(const QString& destination) {
  const PromptAnswer answer = prompt(
      getLocMsg("File Exists"),
      formatMessage(getLocMsg("'%@' already exists, would you like to overwrite it?"), {abbreviatedWithTilde(destination)}),
      getLocMsg("Overwrite"), getLocMsg("Skip"), getLocMsg("Apply to all existing files"));
  _overwrite_prompt_result = answer.button;
  _overwrite_prompt_remember = answer.applyToAll;
}

void AppDelegate::doExtractFailedPrompt(const QString& archivePath) {
  const PromptAnswer answer =
      prompt(getLocMsg("Error Extracting"),
             formatMessage(getLocMsg("Unable to extract '%@', would you like to try and continue extracting the next "
                                     "file from the archive?"),
                           {abbreviatedWithTilde(archivePath)}),
             getLocMsg("Continue"), getLocMsg("Cancel"), getLocMsg("Apply to all existing files"));
  _failed_prompt_result = answer.button;
  _failed_prompt_remember = answer.applyToAll;
}
