#pragma once
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/Operation.h"

class AppDelegate;
class vo_archive_handler;
struct vo_failure;

// What an engine's progress report is about.
enum class ProgressKind : uint32_t { listing = 0, working = 1, encrypting = 2 };

// Long work of the main window: it reports on the window's progress sheet and asks the window's
// questions (overwrite, extraction failure, password). The prompts' state lives here, read and
// written on the operation's thread only; the answers come back from ask().
class WindowOperation : public Operation {
 public:
  explicit WindowOperation(AppDelegate& app);
  ~WindowOperation() override;

  // The window's operation on the calling thread, if any.
  static WindowOperation* current();

  // An engine's progress report: throttled texts on the sheet; false asks the engine to stop.
  bool on_archive_handler_progress(ProgressKind kind, uint64_t index, uint64_t max, const QString& text);
  // The password question; the answer, or nothing after Cancel.
  std::optional<QString> requestPassword(bool wasWrong);
  // Whether to write over `destination`: asks unless an earlier answer applies to all.
  bool shouldOverwrite(const QString& destination);
  // Whether to go on after `archivePath` failed: asks unless an earlier answer applies to all.
  bool continueAfterFailure(const QString& archivePath, const vo_failure& failure);

  // What the sheet shows for a file that the engine reports writing at `path`.
  virtual QString shownPath(const QString& path) const { return path; }

  void setOverwritePromptDefaults();
  void setFailedPromptDefaults();

  bool _canCancel = false;
  bool _multi_extract_mode = false;
  uint64_t _multi_extract_current = 0;
  uint64_t _multi_extract_total = 0;
  bool _overwrite_should_prompt = true;
  bool _overwrite_prompt_remember = false;
  int64_t _overwrite_prompt_result = 1000;
  bool _failed_prompt_remember = false;
  int64_t _failed_prompt_result = 1000;
  // The run ended because a password prompt was cancelled; its notice has been shown.
  bool _extraction_stopped_for_password = false;

 protected:
  void run() override;
  // Called on the operation's thread before each question; false: the question is not asked and
  // counts as declined (Skip, Cancel, no password).
  virtual bool mayAsk() { return true; }
  AppDelegate& app_;

 private:
  std::function<void(WindowOperation&)> body_;
  friend std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate&, std::function<void(WindowOperation&)>);
};

// A window operation whose work is one function of it.
std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate& app, std::function<void(WindowOperation&)> body);
