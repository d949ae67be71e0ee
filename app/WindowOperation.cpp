#include "app/WindowOperation.h"

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"

namespace {

constexpr int64_t kProgressInterval = 400;  // milliseconds between two shown engine reports
constexpr int64_t kFirstButton = 1000;

// part x 100 / (whole + 1), without overflow for any 64-bit values, and never above 100.
int percentOf(uint64_t part, uint64_t whole) {
  const auto percent = static_cast<unsigned __int128>(part) * 100 / (static_cast<unsigned __int128>(whole) + 1);
  return percent > 100 ? 100 : static_cast<int>(percent);
}

}  // namespace

WindowOperation::WindowOperation(AppDelegate& app) : Operation(app.clock), app_(app) {}

WindowOperation::~WindowOperation() { cancelAndWait(); }

WindowOperation* WindowOperation::current() { return dynamic_cast<WindowOperation*>(Operation::current()); }

void WindowOperation::run() {
  if (body_) body_(*this);
}

std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate& app, std::function<void(WindowOperation&)> body) {
  auto operation = std::make_unique<WindowOperation>(app);
  operation->body_ = std::move(body);
  return operation;
}

bool WindowOperation::on_archive_handler_progress(ProgressKind kind, uint64_t index, uint64_t max,
                                                  const QString& path) {
  // A listing has nothing to show, but it can be stopped.
  if (kind == ProgressKind::listing) return !cancelled();
  if (progressDue(kProgressInterval)) {
    const QString text = shownPath(path);
    const int itemPercent = percentOf(index, max);
    if (_multi_extract_mode) {
      const QString number = app_._hlp.stringForNumber(_multi_extract_current);
      QString subStatus = text.isEmpty() ? formatMessage(app_.getLocMsg("File %@"), {number}) : text;
      if (itemPercent <= 99) subStatus += QString(" %1%").arg(itemPercent);
      app_.setProgress(formatMessage(app_.getLocMsg("Extracted %@ {file|files}"), {number}), subStatus,
                       percentOf(_multi_extract_current, _multi_extract_total), _canCancel);
    } else if (kind == ProgressKind::encrypting) {
      app_.setProgress(app_.getLocMsg("Encrypting Archive ..."),
                       app_.getLocMsg("This may take a while, do not exit Vortel."), 101, false);
    } else {
      app_.setProgress(formatMessage(app_.getLocMsg("Processing File (%lu%%)"), {QString::number(itemPercent)}),
                       text, itemPercent, _canCancel);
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
