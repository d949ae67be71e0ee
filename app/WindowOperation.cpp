#include "app/WindowOperation.h"

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/cpp_archive_delegate.h"
#include "app/platform/NativePath.h"

namespace {

constexpr int64_t kProgressInterval = 400;  // milliseconds between two shown engine reports
constexpr int64_t kFirstButton = 1000;

// part x 100 / (whole + 1), without overflow for any 64-bit values, and never above 100.
int percentOf(uint64_t part, uint64_t whole) {
  const auto percent = static_cast<unsigned __int128>(part) * 100 / (static_cast<unsigned __int128>(whole) + 1);
  return percent > 100 ? 100 : static_cast<int>(percent);
}

}  // namespace

WindowOperation::WindowOperation(AppDelegate& app, vo_archive_handler* engine)
    : Operation(app.clock), app_(app), engine_(engine) {}

WindowOperation::~WindowOperation() { cancelAndWait(); }

void WindowOperation::run() {
  // Nothing else drives the engine while its run does; whoever listened before (opening, or the
  // run before) listens again afterwards.
  struct Listening {
    vo_archive_handler* engine;
    vo_archive_handler_delegate* before;
    bool had;
    Listening(vo_archive_handler* driven, vo_archive_handler_delegate* run)
        : engine(driven), before(driven ? driven->delegate : nullptr), had(driven && driven->has_delegate) {
      if (!engine) return;
      engine->delegate = run;
      engine->has_delegate = true;
    }
    ~Listening() {
      if (!engine) return;
      engine->delegate = before;
      engine->has_delegate = had;
    }
  } listening(engine_, this);
  work();
}

void WindowOperation::work() {
  if (body_) body_(*this);
}

void WindowOperation::concluded() {
  // Once quitting has begun nobody is told anything, and nothing follows from the result.
  if (app_._closing) return;
  if (!missingPart_.isEmpty()) app_.showMissingPart(missingFrom_, missingPart_, missingSerial_);
  app_.showResult(result_);
  if (ended_) ended_(result_);
}

std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate& app, vo_archive_handler* engine,
                                                std::function<void(WindowOperation&)> body) {
  auto operation = std::make_unique<WindowOperation>(app, engine);
  operation->body_ = std::move(body);
  return operation;
}

void WindowOperation::on_archive_handler_password_requested(vo_archive_handler* engine) {
  // An engine asking again after a wrong password has recorded it as its failure.
  answerPasswordRequest(*engine, requestPassword(engine->last_failure.kind == vo_failure_kind::wrong_password));
}

void WindowOperation::on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) {
  // Counted at once: a failed open stays silent once a part is known to be missing.
  ++app_.session._multi_missing;
  if (!missingPart_.isEmpty()) return;
  missingPart_ = native::fromBytes(text);
  missingFrom_ = engine;
  missingSerial_ = app_.session._open_serial;
}

bool WindowOperation::on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t index, uint64_t max,
                                                  std::string text) {
  // Listing reports every entry and shows none: only a stop is answered, and no text converted.
  if (kind == uint32_t(ProgressKind::listing)) return !cancelled();
  return report(ProgressKind(kind), index, max, native::fromBytes(text));
}

void WindowOperation::setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel) {
  _canCancel = canCancel;
  app_.setProgress(status, subStatus, percent, canCancel);
}

void WindowOperation::tell(const QString& title, const QString& message) {
  result_.words.push_back({title, message, false});
}

void WindowOperation::inform(const QString& title, const QString& message) {
  result_.words.push_back({title, message, true});
}

void WindowOperation::fail(const vo_failure& failure, const QString& title, const QString& message) {
  result_.kind = OperationResult::Kind::failed;
  result_.failure = failure;
  tell(title, message);
}

bool WindowOperation::report(ProgressKind kind, uint64_t index, uint64_t max, const QString& path) {
  // A listing has nothing to show, but it can be stopped.
  if (kind == ProgressKind::listing) return !cancelled();
  if (progressDue(kProgressInterval)) {
    const QString text = shownPath(path);
    const int itemPercent = percentOf(index, max);
    if (_multi_extract_mode) {
      const QString number = app_._hlp.stringForNumber(_multi_extract_current);
      QString subStatus = text.isEmpty() ? formatMessage(app_.getLocMsg("File %@"), {number}) : text;
      if (itemPercent <= 99) subStatus += QString(" %1%").arg(itemPercent);
      setProgress(formatMessage(app_.getLocMsg("Extracted %@ {file|files}"), {number}), subStatus,
                  percentOf(_multi_extract_current, _multi_extract_total), _canCancel);
    } else if (kind == ProgressKind::encrypting) {
      setProgress(app_.getLocMsg("Encrypting Archive ..."),
                  app_.getLocMsg("This may take a while, do not exit Vortel."), 101, false);
    } else {
      setProgress(formatMessage(app_.getLocMsg("Processing File (%lu%%)"), {QString::number(itemPercent)}), text,
                  itemPercent, _canCancel);
    }
  }
  // Also when the report was throttled, so that a cancel reaches the engine at its next report.
  return !cancelled();
}

std::optional<QString> WindowOperation::requestPassword(bool wasWrong) {
  if (!mayAsk()) return std::nullopt;
  return ask([this, wasWrong] { return app_.uiRequestPassword(wasWrong); });
}

bool WindowOperation::shouldOverwrite(const QString& destination) {
  if (_overwrite_should_prompt) {
    if (!mayAsk()) return false;
    const PromptAnswer answer = ask([&] { return app_.doOverwritePrompt(destination); });
    _overwrite_prompt_result = answer.button;
    _overwrite_prompt_remember = answer.applyToAll;
    if (_overwrite_prompt_remember) _overwrite_should_prompt = false;
  }
  return _overwrite_prompt_result == kFirstButton;
}

bool WindowOperation::continueAfterFailure(const QString& archivePath, const vo_failure& failure) {
  if (!_failed_prompt_remember) {
    if (!mayAsk()) return false;
    const PromptAnswer answer = ask([&] { return app_.doExtractFailedPrompt(archivePath, failure); });
    _failed_prompt_result = answer.button;
    _failed_prompt_remember = answer.applyToAll;
  }
  return _failed_prompt_result == kFirstButton;
}

void WindowOperation::setOverwritePromptDefaults() {
  _overwrite_should_prompt = true;
  _overwrite_prompt_remember = false;
  _overwrite_prompt_result = kFirstButton;
}

void WindowOperation::setFailedPromptDefaults() {
  _failed_prompt_remember = false;
  _failed_prompt_result = kFirstButton;
}
