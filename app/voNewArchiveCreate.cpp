#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTimer>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/AppDelegate.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/Alerts.h"
#include "app/platform/Clock.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/voNewArchive.h"
#include "common/safe_fs.h"
#include "common/secure.h"
#include "engines/failure_reasons.h"
#include "writer7z/svenz.h"

namespace {

const char kCannotCreate[] =
    "Unable to create output file.\nPlease make sure you have permissions and enough space, then try again.";
const char kCannotCreate7z[] =
    "Unable to create output file (7z).\nPlease make sure you have permissions and enough space, then try again.";

// Milliseconds after a progress post within which further updates under the same status wait.
constexpr int64_t kProgressRepostInterval = 50;

// Milliseconds between two 7z progress posts.
constexpr int64_t kSevenZipProgressInterval = 600;

QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// Files the Mac's file manager leaves beside the user's own.
bool isMacMetadataName(const QString& name) {
  return name.startsWith("._") || name == ".DS_Store" || name == "__MACOSX" || name == ".Trashes";
}

QString abbreviatedWithTilde(const QString& path) {
  const QString home = QDir::homePath();
  if (path == home) return "~";
  return path.startsWith(home + "/") ? "~" + path.mid(home.size()) : path;
}

// `path` with the ending of the format it is written in: a 7z archive named "exec.zip" would
// be taken for a broken ZIP by every program that opens it by its name.
QString withFormatSuffix(const QString& path, bool sevenzip) {
  const QString wanted = sevenzip ? ".7z" : ".zip";
  const QString other = sevenzip ? ".zip" : ".7z";
  if (path.endsWith(wanted, Qt::CaseInsensitive)) return path;
  if (path.endsWith(other, Qt::CaseInsensitive)) return path.chopped(other.size()) + wanted;
  return path + wanted;
}

// Whether a new file can be made in the folder of `path`, leaving anything at `path` alone;
// errno says why not.
bool canCreateBeside(const QString& path) {
  std::string made;
  if (!vortel::fs::create_hidden_sibling(native::toStdString(path), made).valid()) return false;
  vortel::fs::remove_hidden_sibling(made);
  return true;
}

// Why the 7z writer failed, where the system said.
vo_failure sevenZipFailure(const svenz_context* context) {
  const int error = svenz_last_error(context);
  return error != 0 ? vo_failure{vo_failure_kind::io, vortel::reason::from_errno(error)} : vo_failure();
}

// done × 100 / total without overflow, at most 100; 0 while the total is unknown.
int percentOf(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  const auto percent = static_cast<unsigned __int128>(done) * 100 / total;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

bool svenz_progress_callback(uint64_t done, uint64_t total, const char* name, void* user_data) {
  auto* creation = static_cast<voCreationOperation*>(user_data);
  const int percent = percentOf(done, total);
  if (!creation->progressDue(kSevenZipProgressInterval)) return !creation->cancelled();
  voHelp help;
  const QString sub = formatMessage(creation->getLocMsg("Compressed %@ of %@ bytes (%d%%)"),
                                    {help.stringForNumber(done), help.stringForNumber(total), QString::number(percent)});
  return !creation->doProgressCancellable(native::fromBytes(name), sub, percent);
}

}  // namespace

void voNewArchive::getFilesForPath(const voSuperFileList& tree, const QString& folder, QStringList& list) {
  const auto names = tree.getFilesForPath(folder);
  if (!names) return;
  for (const QString& name : *names) {
    const QString path = AppDelegate::joinedPath(folder, name);
    getFilesForPath(tree, path, list);
    list << path;
  }
}

QString voNewArchive::conflictingInput(const QString& output) const {
  const QFileInfo target(output);
  const QString folder = native::canonicalPath(target.absolutePath());
  if (folder.isEmpty()) return QString();
  // What the new archive would write over, by identity (an input given through a link counts):
  // the target and the name.z01, name.z02, ... beside it that a split set also writes. One stat
  // per input instead of resolving every input's path.
  std::set<std::pair<dev_t, ino_t>> written;
  const auto identity = [](const QString& path, bool follow) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat st {};
    const QByteArray name = native::toBytes(path);
    if ((follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
  };
  if (const auto id = identity(folder + "/" + target.fileName(), false)) written.insert(*id);
  const QRegularExpression volume("^" + QRegularExpression::escape(target.completeBaseName()) + "\\.z[0-9]{2,}$");
  const QStringList siblings =
      QDir(folder).entryList({target.completeBaseName() + ".z*"}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : siblings) {
    if (!volume.match(name).hasMatch()) continue;
    if (const auto id = identity(folder + "/" + name, false)) written.insert(*id);
  }
  if (!written.empty()) {
    QStringList paths;
    getFilesForPath(*_files, "/", paths);
    for (const QString& path : paths) {
      const QVariantMap* info = _files->getUserDataForFile(path);
      if (!info) continue;
      const QString disk = info->value("file.fs.rpath").toString();
      const auto id = identity(disk, true);
      if (id && written.count(*id)) return disk;
    }
  }
  for (const auto& [disk, virtualFolder] : addedFolders_) {
    if (!_files->isFolder(virtualFolder)) continue;
    const QString added = native::canonicalPath(disk);
    if (!added.isEmpty() && (folder == added || folder.startsWith(added + "/"))) return disk;
  }
  return QString();
}

void voNewArchive::btnCreateClicked() {
  if (busy() || !_files || !_options) return;
  const auto children = _files->getFilesForPath("/");
  if (!children || children->isEmpty()) {
    alert(getLocMsg("Add Some Files First"),
          getLocMsg("You can do this by clicking the + button or dragging files to the file list."));
    return;
  }
  const QString chosen =
      chooseSavePath(window(), getLocMsg("Save Archive As"), _options->option_sevenzip() ? "7z" : "zip");
  if (chosen.isEmpty()) return;
  const QString output = withFormatSuffix(chosen, _options->option_sevenzip());
  // The Save dialog asked about replacing the name it was given, not about this one.
  if (output != chosen && QFileInfo::exists(output) &&
      !confirmReplace(getLocMsg("File Exists"),
                      formatMessage(getLocMsg("'%@' already exists, would you like to overwrite it?"),
                                    {abbreviatedWithTilde(output)}))) {
    return;
  }
  const QString conflict = conflictingInput(output);
  if (!conflict.isEmpty()) {
    alert(getLocMsg("Error Creating Archive"),
          formatMessage(getLocMsg("The new archive would be written over or inside '%@', which is among the items to "
                                  "pack. Please choose another place."),
                        {abbreviatedWithTilde(conflict)}));
    return;
  }

  voCreationJob job;
  job.output = output;
  QStringList paths;
  getFilesForPath(*_files, "/", paths);
  job.entries.reserve(paths.size());
  for (const QString& path : paths) {
    if (const QVariantMap* info = _files->getUserDataForFile(path)) {
      job.entries.push_back({path, info->value("file.fs.rpath").toString()});
      continue;
    }
    // A folder is written as an entry of its own only while it holds nothing; otherwise the
    // paths of its contents make it.
    const auto children = _files->getFilesForPath(path);
    const bool empty = children && children->isEmpty();
    job.entries.push_back({path, empty ? emptyFolders_.value(path) : QString()});
  }
  job.sevenzip = _options->option_sevenzip();
  job.split = _options->option_split();
  job.splitSize = _options->option_split_size();
  job.extraCompression = _options->option_extra_compression();
  job.encrypt = _options->option_encrypt();
  job.excludeMeta = _options->option_exclude_meta();
  if (job.encrypt) job.password = _options->option_password();

  _progress->reset();
  _progress->showModal(window(), false);
  _progress->setProgress(getLocMsg("Please wait..."), getLocMsg("Initializing"), 101, false);
  auto operation =
      std::make_shared<voCreationOperation>(app_, *this, *_progress, std::move(job), showingSerial_, creationDelay);
  if (!startWorker(operation)) {
    _progress->hideModal();
    return;
  }
  writing_ = std::move(operation);
  setButtonsEnabled(false);
  btnCancel->setEnabled(false);
}

// Merges the updates that come faster than the sheet takes them (see doProgressCancellable).
struct voCreationOperation::SheetHandOff {
  std::mutex mutex;
  QString status, subStatus;
  int percent = -1;
  bool waiting = false;  // an update the sheet has not taken yet
  bool posted = false;   // a post that will take it is queued
  int64_t lastPost = std::numeric_limits<int64_t>::min() / 2;  // milliseconds
  QString lastPostedStatus;
};

voCreationOperation::voCreationOperation(AppDelegate& app, voNewArchive& window, voProgress& sheet, voCreationJob job,
                                         uint64_t showing, std::chrono::milliseconds delay)
    : Operation(uptimeMilliseconds), app_(app), window_(window), sheet_(sheet), job_(std::move(job)),
      showing_(showing), delay_(delay), handOff_(std::make_shared<SheetHandOff>()) {
  QObject::connect(this, &Operation::finished, this, [this] { postOutcome(); }, Qt::DirectConnection);
}

voCreationOperation::~voCreationOperation() {
  cancelAndWait();
  wipeString(job_.password);
}

QString voCreationOperation::getLocMsg(const QString& english) const { return app_.getLocMsg(english); }

void voCreationOperation::run() {
  doCreateArchive(job_);
  wipeString(job_.password);
}

void voCreationOperation::doCreateArchive(const voCreationJob& job) {
  std::this_thread::sleep_for(delay_);
  const size_t n = job.entries.size();
  const std::string output = native::toStdString(job.output);
  auto zip = std::make_unique<voZipFile>();
  svenz_context* context = nullptr;
  // Ends the writers before reporting: an unfinished archive leaves nothing at its path. The
  // writer's reason, when it gave one, follows the text.
  // `why` by value: it often comes from the ZIP writer that the lambda frees first.
  const auto fail = [&](const QString& text, vo_failure why = {}, bool cancelled = false) {
    svenz_free(context);
    context = nullptr;
    zip.reset();
    const QString reason = why.kind != vo_failure_kind::none ? app_.failureReasonText(why) : QString();
    onCreationError(reason.isEmpty() ? text : text + "\n\n" + reason, cancelled);
  };
  const auto cancelRoad = [&] { fail(getLocMsg("Archive creation was cancelled."), {}, true); };

  if (job.sevenzip) {
    if (!canCreateBeside(job.output)) {
      return fail(getLocMsg(kCannotCreate), {vo_failure_kind::io, vortel::reason::from_errno(errno)});
    }
  } else {
    const bool opened = job.split ? zip->createSplitArchive(output, job.splitSize) : zip->open(output, 3);
    if (!opened) return fail(getLocMsg(kCannotCreate), zip->lastFailure());
    zip->setBZIP2(job.extraCompression);
    zip->setCallback(this);
  }

  std::string password = job.encrypt ? job.password.toStdString() : std::string();
  if (job.sevenzip) {
    // The writer keeps a copy of its own; ours is wiped at once.
    context = svenz_create(output.c_str(), 9, job.encrypt ? password.c_str() : nullptr);
    vortel::secure_wipe(password);
    if (!context) return fail(getLocMsg(kCannotCreate7z));
  } else if (job.encrypt) {
    zip->setEncryptionMethod(3);
    zip->setPassword(password);
    vortel::secure_wipe(password);
  }

  for (size_t i = 0; i < n; ++i) {
    const voCreationJob::Entry& entry = job.entries[i];
    if (!entry.diskPath.isEmpty()) {
      const QString name = lastComponent(entry.diskPath);
      if (job.excludeMeta && isMacMetadataName(name)) continue;
      doProgressCancellable(getLocMsg("Compressing Files..."), name, static_cast<int>(i * 100 / n));
      const std::string disk = native::toStdString(entry.diskPath);
      // Both writers take a disk folder as a folder entry with its mode and time.
      const bool added = job.sevenzip
                             ? svenz_add_file(context, disk.c_str(), native::toStdString(entry.virtualPath.mid(1)).c_str()) == 0
                             : zip->addNewFile(disk, native::toStdString(entry.virtualPath));
      if (!added) {
        if (cancelled()) return cancelRoad();
        return fail(formatMessage(getLocMsg("Unable to add file '%@'"), {entry.diskPath}),
                    job.sevenzip ? sevenZipFailure(context) : zip->lastFailure());
      }
    }
    if (cancelled()) return cancelRoad();
  }

  if (job.sevenzip) {
    doProgressCancellable(getLocMsg("Preparing 7zip archive..."), QString(""), 5);
    const int32_t written = svenz_write(context, svenz_progress_callback, this);
    const vo_failure why = sevenZipFailure(context);
    svenz_free(context);
    context = nullptr;
    if (written != 0) {
      if (cancelled()) return cancelRoad();
      return fail(getLocMsg("Unable to finalize SVENZ archive."), why);
    }
  } else if (!zip->close()) {
    if (cancelled()) return cancelRoad();
    return fail(getLocMsg(kCannotCreate), zip->lastFailure());
  }
  zip.reset();
  outcome_.succeeded = true;
}

void voCreationOperation::postOutcome() {
  MainQueue::instance().post(window_.window(), [window = &window_, serial = showing_, output = job_.output,
                                                outcome = outcome_] {
    if (outcome.succeeded) {
      window->creationSucceeded(serial, output);
    } else {
      window->creationFailed(serial, outcome.text, outcome.cancelled);
    }
  });
}

void voNewArchive::creationSucceeded(uint64_t serial, const QString& output) {
  if (serial != showingSerial_) return;
  // As for an add: the runner is free again once the window has taken the end.
  app_.runner().finish(writing_);
  writing_.reset();
  if (_progress) _progress->hideModal();
  informModal(getLocMsg("Archive Created!"),
              formatMessage(getLocMsg("Your new archive has been saved to '%@'"), {abbreviatedWithTilde(output)}));
  // The window closes, dropping its items, once the alert is gone.
  QTimer::singleShot(500, window(), [this] { btnCancelClicked(); });
}

void voCreationOperation::onCreationError(const QString& text, bool cancelled) { outcome_ = {false, text, cancelled}; }

void voNewArchive::creationFailed(uint64_t serial, const QString& text, bool cancelled) {
  if (serial != showingSerial_) return;
  app_.runner().finish(writing_);
  writing_.reset();
  if (_progress) _progress->hideModal();
  setButtonsEnabled(true);
  btnCancel->setEnabled(true);
  // A cancel the user asked for is no error.
  if (cancelled) {
    showAlertSheet(window(), getLocMsg("Archive Not Created"), text, {}, true);
  } else {
    showAlertSheet(window(), getLocMsg("Error Creating Archive"), text, {});
  }
}

bool voCreationOperation::doProgressCancellable(const QString& status, const QString& subStatus, int percent) {
  // A post per call would wake the GUI thread and repaint the sheet for every small file, which
  // costs about as much as compressing it. Within kProgressRepostInterval of the last post, an
  // update under the same status waits and is merged into the next post: that shows the latest
  // texts and the latest bar value (-1 keeps the bar), as all of them in turn would. The next
  // post is due at the end of the interval at the latest, so that a file that takes long is
  // named while it is worked on, not the one before it.
  const int64_t now = clock_();
  SheetHandOff& pending = *handOff_;
  bool post = false;
  int64_t delay = 0;
  {
    std::lock_guard lock(pending.mutex);
    if (percent != -1 || !pending.waiting) pending.percent = percent;
    pending.status = status;
    pending.subStatus = subStatus;
    pending.waiting = true;
    if (!pending.posted) {
      const bool due = status != pending.lastPostedStatus || now - pending.lastPost >= kProgressRepostInterval;
      post = true;
      delay = due ? 0 : kProgressRepostInterval - (now - pending.lastPost);
      pending.posted = true;
      pending.lastPost = now + delay;
      pending.lastPostedStatus = status;
    }
  }
  if (post) {
    voProgress* progress = &sheet_;
    const auto show = [handOff = handOff_, progress] {
      QString status, subStatus;
      int percent;
      {
        std::lock_guard lock(handOff->mutex);
        status = handOff->status;
        subStatus = handOff->subStatus;
        percent = handOff->percent;
        handOff->waiting = false;
        handOff->posted = false;
      }
      progress->setProgress(status, subStatus, percent, true);
    };
    MainQueue::instance().post(progress->window(), [progress, show, delay] {
      if (delay > 0) {
        QTimer::singleShot(int(delay), progress->window(), show);
      } else {
        show();
      }
    });
  }
  return cancelled();
}

bool voCreationOperation::onZipUpdateProgress(const std::string&, const std::string& file, uint64_t megabytes_left) {
  const QString member = native::fromBytes(file);
  if (megabytes_left > 0) {
    doProgressCancellable(getLocMsg("Compressing Files..."),
                          formatMessage(getLocMsg("%@ (~%luMB left)"), {member, QString::number(megabytes_left)}), 101);
  } else {
    doProgressCancellable(getLocMsg("Compressing Files..."), member, -1);
  }
  return !cancelled();
}
