#pragma once
#include <QObject>

#include <memory>

#include "app/Operation.h"

// The one place where the program's long work starts, one operation at a time. A start while
// one runs is refused, never waited for: a wait nested in the event loop would let yet another
// start replace the operation being waited on. The window's commands, the quit question and
// the hand-over of archives read busy(). GUI thread.
class OperationRunner : public QObject {
  Q_OBJECT
 public:
  OperationRunner() = default;
  ~OperationRunner() override;

  // Starts `operation`; false, and nothing started, while another one is busy.
  bool start(std::shared_ptr<Operation> operation);
  // Starts `operation` once the running one has ended (which the caller has stopped), or now
  // when none runs; the runner stays busy in between. False when another one already waits.
  bool startNext(std::shared_ptr<Operation> operation);
  // From a start until the end of its operation has been handled on the GUI thread.
  bool busy() const { return busy_; }
  // The operation started last; it stays until the next start.
  Operation* current() const { return current_.get(); }
  // Waits for `operation`, keeping events flowing, and handles its end at once when it is the
  // runner's: for a drop, whose target needs the files before it goes on.
  void finish(const std::shared_ptr<Operation>& operation);
  void cancel();
  // Stops the running operation and returns once it has ended, keeping events flowing: for
  // closing the archive and for quitting, never for a start.
  void cancelAndWait();

 signals:
  // The runner has become busy or idle.
  void busyChanged(bool busy);

 private:
  void launch(std::shared_ptr<Operation> operation);
  void ended(Operation* operation);

  std::shared_ptr<Operation> current_;
  std::shared_ptr<Operation> next_;
  bool busy_ = false;
};
