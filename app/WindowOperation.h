#pragma once
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Operation.h"
#include "engines/vo_archive_handler.h"

class AppDelegate;

// What an engine's progress report is about.
enum class ProgressKind : uint32_t { listing = 0, working = 1, encrypting = 2 };

// What an operation of the window came to. Written by its run only; the GUI thread reads it once
// the run has ended and turns its words into alerts.
struct OperationResult {
  enum class Kind { done, stopped, failed };
  struct Words {
    QString title, message;
    bool information = false;  // news that is no failure
  };
  Kind kind = Kind::done;
  uint64_t count = 0;        // what the run did: entries listed, files extracted, members added or removed
  vo_failure failure;        // the engine's, when the run failed
  std::vector<Words> words;  // for the user, in order
};

// Long work of the main window: it reports on the window's progress sheet and asks the window's
// questions (overwrite, extraction failure, password). For its run it is the listener of the
// engine it drives, so that the engine's reports and questions reach this run and no other. The
// prompts' state lives here, read and written on the operation's thread only; the answers come
// back from ask(). It tells the user nothing itself: its result does, on the GUI thread.
class WindowOperation : public Operation, public vo_archive_handler_delegate {
 public:
  // `engine`: the engine the run drives, or null for none.
  explicit WindowOperation(AppDelegate& app, vo_archive_handler* engine = nullptr);
  ~WindowOperation() override;

  // The engine's reports, on the operation's thread (or the GUI thread, asking at once).
  void on_archive_handler_password_requested(vo_archive_handler* engine) override;
  void on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) override;
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                   std::string text) override;

  // A progress report: throttled texts on the sheet; false asks the engine to stop.
  bool report(ProgressKind kind, uint64_t index, uint64_t max, const QString& text);
  // The sheet's texts; `canCancel` is also what later reports show.
  void setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel);
  // The password question; the answer, or nothing after Cancel.
  std::optional<QString> requestPassword(bool wasWrong);
  // Whether to write over `destination`: asks unless an earlier answer applies to all.
  bool shouldOverwrite(const QString& destination);
  // Whether to go on after `archivePath` failed: asks unless an earlier answer applies to all.
  bool continueAfterFailure(const QString& archivePath, const vo_failure& failure);

  // Words for the user at the end of the run: an alert, or news that is no failure.
  void tell(const QString& title, const QString& message);
  void inform(const QString& title, const QString& message);
  // Ends the result as a failure: the engine's reason, and the words that give it.
  void fail(const vo_failure& failure, const QString& title, const QString& message);
  OperationResult& result() { return result_; }
  const OperationResult& result() const { return result_; }
  // Runs on the GUI thread after the result's words have been handed to the window. Set before
  // the start.
  void whenEnded(std::function<void(const OperationResult&)> ended) { ended_ = std::move(ended); }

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
  // The run ended because a password prompt was cancelled; its notice is in the result.
  bool _extraction_stopped_for_password = false;

 protected:
  // Makes this the engine's listener, runs work(), and gives the engine back its listener.
  void run() final;
  virtual void work();
  void concluded() override;
  // Called on the operation's thread before each question; false: the question is not asked and
  // counts as declined (Skip, Cancel, no password).
  virtual bool mayAsk() { return true; }
  AppDelegate& app_;

 private:
  vo_archive_handler* engine_;
  OperationResult result_;
  // A missing volume reported during the run: its name, the engine, and the archive it was for.
  QString missingPart_;
  vo_archive_handler* missingFrom_ = nullptr;
  uint64_t missingSerial_ = 0;
  std::function<void(const OperationResult&)> ended_;
  std::function<void(WindowOperation&)> body_;
  friend std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate&, vo_archive_handler*,
                                                         std::function<void(WindowOperation&)>);
};

// A window operation whose work is one function of it, driving `engine` (may be null).
std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate& app, vo_archive_handler* engine,
                                                std::function<void(WindowOperation&)> body);
// The same for work that drives no engine.
inline std::unique_ptr<WindowOperation> makeWindowTask(AppDelegate& app, std::function<void(WindowOperation&)> body) {
  return makeWindowTask(app, nullptr, std::move(body));
}
