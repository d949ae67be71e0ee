#include "app/ExtractionOperation.h"

#include <fcntl.h>
#include <sys/stat.h>


#include <algorithm>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "engines/engine_factory.h"
#include "engines/extraction_plan.h"

namespace {

QString lastComponent(const QString& path) { return path.section('/', -1); }

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QString("/") : path.left(slash);
}

std::vector<std::string> bytesList(const QStringList& names) {
  std::vector<std::string> list;
  list.reserve(names.size());
  for (const QString& name : names) list.push_back(native::toStdString(name));
  return list;
}

// Makes the copy readable and writable by this user only; false when it is not a regular file
// (a link member, say), which is not opened.
bool makeOwnerOnlyFile(const QString& path) {
  const QByteArray file = native::toBytes(path);
  struct stat st {};
  return ::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::fchmodat(AT_FDCWD, file.constData(), 0600, AT_SYMLINK_NOFOLLOW) == 0;
}

// The window's side of an extraction run: its prompts and progress, answered through the
// operation.
class WindowPrompts : public vo_extraction_prompts {
 public:
  WindowPrompts(AppDelegate& app, ExtractionOperation& operation, const ExtractionSource& source,
                const QString& folder)
      : app_(app), operation_(operation), source_(source), folder_(folder) {}

  bool on_item(size_t position, size_t count, const vo_extraction_item& item) override {
    operation_._multi_extract_current = position;
    const QString destination = AppDelegate::destinationOf(folder_, native::fromBytes(item.relative));
    if (source_.kind == kEngineRar) {
      // The RAR engine reports no progress of its own.
      operation_.report(ProgressKind::working, position, count, destination);
    }
    if (!operation_._multi_extract_mode && !item.is_folder) {
      // One large file may take long: it can be stopped like any extraction.
      operation_.setProgress(app_.getLocMsg("Please wait ..."),
                             formatMessage(app_.getLocMsg("Preparing to extract '%@'."), {lastComponent(destination)}),
                             101, true);
    }
    return true;
  }

  bool on_exists(const vo_extraction_item&, const std::string& destination) override {
    return operation_.shouldOverwrite(native::fromBytes(destination));
  }

  bool on_failure(const vo_extraction_item& item, const vo_failure& failure) override {
    return operation_.continueAfterFailure(native::fromBytes(item.path), failure);
  }

  bool cancelled() override { return operation_.cancelled(); }

 private:
  AppDelegate& app_;
  ExtractionOperation& operation_;
  const ExtractionSource& source_;
  QString folder_;
};

}  // namespace

ExtractionOperation::ExtractionOperation(AppDelegate& app, Purpose purpose, ExtractionSource source,
                                         QStringList names, QString folder, QString base)
    : WindowOperation(app, source.engine),
      purpose_(purpose),
      source_(std::move(source)),
      names_(std::move(names)),
      folder_(std::move(folder)),
      base_(std::move(base)) {}

ExtractionOperation::~ExtractionOperation() { cancelAndWait(); }

void ExtractionOperation::work() {
  if (purpose_ == Purpose::view) {
    view();
    return;
  }
  setFailedPromptDefaults();
  setOverwritePromptDefaults();
  // A drop's copy shows its sheet only once a target waits for it.
  if (purpose_ != Purpose::drop) revealProgress();
  bool failed = false;
  try {
    extractFiles(names_);
  } catch (...) {
    _multi_extract_mode = false;
    failed = true;
  }
  {
    std::lock_guard lock(holdMutex_);
    ended_ = true;
    if (sheetShown_) app_.hideProgress();
  }
  if (failed) {
    fail(failure_, app_.getLocMsg("Error Extracting"), app_.getLocMsg("Vortel was unable to load this file (a)."));
  }
}

void ExtractionOperation::concluded() {
  WindowOperation::concluded();
  if (purpose_ == Purpose::view && !app_._closing) {
    app_.copyForViewingDone(names_.value(0), viewPath_, viewable_, stoppedByUser(), failure_);
  }
}

void ExtractionOperation::release() {
  std::lock_guard lock(holdMutex_);
  released_ = true;
  holdChanged_.notify_all();
}

void ExtractionOperation::abandon() {
  cancel();
  release();
}

void ExtractionOperation::revealProgress() {
  // Under the lock, so that the sheet is never shown after the run has hidden it for good.
  std::lock_guard lock(holdMutex_);
  if (ended_ || sheetShown_) return;
  sheetShown_ = true;
  app_.showProgress();
}

bool ExtractionOperation::mayAsk() {
  if (purpose_ != Purpose::drop) return true;
  // No question in the middle of the drag; none at all once the copies are not wanted.
  std::unique_lock lock(holdMutex_);
  holdChanged_.wait(lock, [this] { return released_; });
  return !cancelled();
}

bool ExtractionOperation::extractFiles(const QStringList& names) {
  if (!source_.engine) return false;
  setProgress(app_.getLocMsg("Preparing to Extract"), app_.getLocMsg("Building list of files..."), 101, false);
  const vo_extraction_plan plan = make_extraction_plan(source_.engine->entries, bytesList(names), native::toStdString(base_));
  return runExtraction(plan);
}

bool ExtractionOperation::extractFile(const QString& archivePath, const QString& relative) {
  const uint64_t index = AppDelegate::getIndexForName(*source_.tree, archivePath);
  if (!source_.engine || index == vo_archive_entry::kImpliedIndex) return false;
  vo_extraction_plan plan;
  plan.items.push_back({index, native::toStdString(archivePath), native::toStdString(archivePath), native::toStdString(relative), false});
  return runExtraction(plan);
}

bool ExtractionOperation::runExtraction(const vo_extraction_plan& plan) {
  setProgress(app_.getLocMsg("Preparing to Extract"), app_.getLocMsg("Optimizing extraction lists..."), 101, false);
  setProgress(app_.getLocMsg("Extracting Files"), "", 0, true);
  _multi_extract_mode = plan.items.size() >= 2;
  _multi_extract_total = plan.items.size();
  _multi_extract_current = 0;
  WindowPrompts prompts(app_, *this, source_, folder_);
  const vo_extraction_result result = run_extraction_plan(*source_.engine, plan, native::toStdString(folder_), prompts);
  failure_ = result.failure;
  _multi_extract_mode = false;
  OperationResult& ended = this->result();
  ended.count += plan.items.size() - std::min(plan.items.size(), result.failures);
  if (result.cancelled) {
    ended.kind = OperationResult::Kind::stopped;
  } else if (!result.ok) {
    ended.kind = OperationResult::Kind::failed;
    ended.failure = result.failure;
  }
  _extraction_stopped_for_password =
      result.cancelled && result.failure.kind == vo_failure_kind::cancelled && !cancelled();
  if (_extraction_stopped_for_password) {
    // A password prompt the user cancelled ends the whole run, with this one notice.
    tell(app_.getLocMsg("Extraction Stopped"), app_.getLocMsg("No password was given, so the extraction stopped."));
  }

  QStringList relatives;
  for (const vo_extraction_item& item : plan.items) {
    if (!item.is_folder) relatives << native::fromBytes(item.relative);
  }
  app_.setBundleAttributes(source_.archivePath, folder_, relatives);
  return result.ok;
}

QString ExtractionOperation::shownPath(const QString& path) const {
  if (purpose_ == Purpose::extract || !path.startsWith(folder_ + "/")) return path;
  return path.mid(folder_.size() + 1);
}

void ExtractionOperation::view() {
  // An existing copy is replaced without a question; a failure is reported once, below.
  _overwrite_should_prompt = false;
  _overwrite_prompt_result = 1000;
  _failed_prompt_remember = true;
  _failed_prompt_result = 1001;
  const QString name = names_.value(0);
  base_ = parentOf(name);
  const QString path = folder_ + "/" + lastComponent(name);
  viewPath_ = path;
  app_.showProgress();
  bool extracted = false;
  try {
    extracted = extractFiles({name});
  } catch (...) {
    _multi_extract_mode = false;
  }
  const bool stopped = stoppedByUser();
  app_.hideProgress();
  viewable_ = extracted && !stopped && makeOwnerOnlyFile(path);
  // A link member's copy leads to a file that was not copied with it.
  if (extracted && !stopped && !viewable_) failure_ = vo_failure(vo_failure_kind::unsafe, vo_reason::linked_file_missing);
}
