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
#include "engines/failure_reasons.h"
#include "app/platform/MainQueue.h"
#include "app/platform/PerformAndWait.h"
#include "engines/extraction_plan.h"

namespace {

constexpr int64_t kFirstButton = 1000;

QString lastComponent(const QString& path) { return path.section('/', -1); }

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
  // An archive of folders only still has folders to make.
  if (!_archive || _archive->entries.empty()) {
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

namespace {

// The window's side of an extraction run: its prompts and progress, with the answers kept in
// the delegate's prompt state.
class WindowPrompts : public vo_extraction_prompts {
 public:
  WindowPrompts(AppDelegate& app, const ExtractionSource& source, const QString& folder)
      : app_(app), source_(source), folder_(folder) {}

  bool on_item(size_t position, size_t count, const vo_extraction_item& item) override {
    app_._multi_extract_current = position;
    const QString destination = destinationOf(folder_, QString::fromStdString(item.relative));
    if (source_.kind == kEngineRar) {
      // The RAR engine reports no progress of its own.
      app_.on_archive_handler_progress(1, source_.engine, position, count, destination);
    }
    if (!app_._multi_extract_mode && !item.is_folder) {
      app_.setProgress(app_.getLocMsg("Please wait ..."),
                       formatMessage(app_.getLocMsg("Preparing to extract '%@'."), {lastComponent(destination)}), 101,
                       false);
    }
    return true;
  }

  bool on_exists(const vo_extraction_item&, const std::string& destination) override {
    if (app_._overwrite_should_prompt) {
      performOnMainAndWait([&] { app_.doOverwritePrompt(QString::fromStdString(destination)); });
      if (app_._overwrite_prompt_remember) app_._overwrite_should_prompt = false;
    }
    return app_._overwrite_prompt_result == kFirstButton;
  }

  bool on_failure(const vo_extraction_item& item, const vo_failure& failure) override {
    if (!app_._failed_prompt_remember) {
      performOnMainAndWait([&] {
        app_.doExtractFailedPrompt(QString::fromStdString(item.path), failure);
      });
    }
    return app_._failed_prompt_result == kFirstButton;
  }

  bool cancelled() override { return app_._progress->userCancelled(); }

 private:
  AppDelegate& app_;
  const ExtractionSource& source_;
  QString folder_;
};

std::vector<std::string> utf8List(const QStringList& names) {
  std::vector<std::string> list;
  list.reserve(names.size());
  for (const QString& name : names) list.push_back(utf8(name));
  return list;
}

}  // namespace

bool AppDelegate::extractFiles(const ExtractionSource& source, const QStringList& names, const QString& folder,
                               const QString& base) {
  if (!source.engine) return false;
  setProgress(getLocMsg("Preparing to Extract"), getLocMsg("Building list of files..."), 101, false);
  const vo_extraction_plan plan = make_extraction_plan(source.engine->entries, utf8List(names), utf8(base));
  return runExtraction(source, plan, folder);
}

bool AppDelegate::extractFile(const ExtractionSource& source, const QString& archivePath, const QString& folder,
                              const QString& relative) {
  const uint64_t index = getIndexForName(*source.tree, archivePath);
  if (!source.engine || index == vo_archive_entry::kImpliedIndex) return false;
  vo_extraction_plan plan;
  plan.items.push_back({index, utf8(archivePath), utf8(archivePath), utf8(relative), false});
  return runExtraction(source, plan, folder);
}

bool AppDelegate::runExtraction(const ExtractionSource& source, const vo_extraction_plan& plan, const QString& folder) {
  setProgress(getLocMsg("Preparing to Extract"), getLocMsg("Optimizing extraction lists..."), 101, false);
  setProgress(getLocMsg("Extracting Files"), "", 0, true);
  _multi_extract_mode = plan.items.size() >= 2;
  _multi_extract_total = plan.items.size();
  _multi_extract_current = 0;
  WindowPrompts prompts(*this, source, folder);
  const vo_extraction_result result = run_extraction_plan(*source.engine, plan, utf8(folder), prompts);
  _multi_extract_mode = false;
  _extraction_stopped_for_password =
      result.cancelled && result.failure.kind == vo_failure_kind::cancelled && !_progress->userCancelled();
  if (_extraction_stopped_for_password) {
    // A password prompt the user cancelled ends the whole run, with this one notice.
    alert(getLocMsg("Extraction Stopped"), getLocMsg("No password was given, so the extraction stopped."));
  }

  QStringList relatives;
  for (const vo_extraction_item& item : plan.items) {
    if (!item.is_folder) relatives << QString::fromStdString(item.relative);
  }
  setBundleAttributes(source.archivePath, folder, relatives);
  return result.ok;
}

QString AppDelegate::failureReasonText(const vo_failure& failure) {
  // The fixed reason (or errno's) in the user's language, keyed by its English words; then the
  // detail as the engine gave it.
  QString words;
  switch (failure.code) {
    case vo_reason::none:
    case vo_reason::other: return QString::fromStdString(failure.detail);
    case vo_reason::system: words = getLocMsg(QString::fromStdString(vortel::reason::errno_english(failure.error))); break;
    default: words = getLocMsg(QString::fromUtf8(vortel::reason::english(failure.code))); break;
  }
  if (failure.detail.empty()) return words;
  return words + QLatin1String(": ") + QString::fromStdString(failure.detail);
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

void AppDelegate::doExtractFailedPrompt(const QString& archivePath, const vo_failure& failure) {
  QString message = formatMessage(getLocMsg("Unable to extract '%@', would you like to try and continue extracting the "
                                            "next file from the archive?"),
                                  {abbreviatedWithTilde(archivePath)});
  const QString reason = failureReasonText(failure);
  if (!reason.isEmpty()) message += "\n\n" + reason;
  const PromptAnswer answer = prompt(getLocMsg("Error Extracting"), message, getLocMsg("Continue"), getLocMsg("Cancel"),
                                     getLocMsg("Apply to all existing files"));
  _failed_prompt_result = answer.button;
  _failed_prompt_remember = answer.applyToAll;
}
