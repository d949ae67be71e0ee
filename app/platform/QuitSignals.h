#pragma once
#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Ends the program as Quit does when it is asked to stop by a signal (SIGTERM when the session
// ends or from kill, SIGINT, SIGHUP), so that the open archive is closed and the copies made
// for viewing are deleted. The handler only writes to a pipe that the GUI thread reads; a
// second signal of the same kind ends the program at once. One per program.
class QuitSignals : public QObject {
 public:
  QuitSignals();
  ~QuitSignals() override;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};
