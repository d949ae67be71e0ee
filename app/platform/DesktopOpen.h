#pragma once
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Opens files with the desktop's application for its type (xdg-open), and watches each opener
// on a tracked thread of its own. `failed` runs on the GUI thread, unless `context` has gone,
// when the opener could not be started, or ended with a failure soon after its start: no
// application for the type, or one that could not open the file. Where the desktop has no
// launcher of its own, the opener runs the application in the foreground and ends with it; an
// application that opened the file and ends with an error status later is no failure to open.
// The applications keep running when this object goes; it stops watching and waits for its
// threads. GUI thread.
class DesktopOpener {
 public:
  DesktopOpener() = default;
  ~DesktopOpener();
  DesktopOpener(const DesktopOpener&) = delete;
  DesktopOpener& operator=(const DesktopOpener&) = delete;

  void open(const QString& path, QObject* context, std::function<void()> failed);
  // How long after its start an opener's failure still counts as one to open.
  std::chrono::milliseconds grace{10000};
  // Openers still watched, and those among them whose failure would still be reported.
  int watching() const;
  int deciding() const;

 private:
  struct Watch {
    std::thread thread;
    int stopRead = -1, stopWrite = -1;  // written to make the thread stop watching
    bool ended = false;
    bool decided = false;
  };
  void reapEnded();

  mutable std::mutex mutex_;
  std::list<Watch> watches_;
};
