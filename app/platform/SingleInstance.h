#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One running program per user: a later start hands its file paths to the running one over a
// local socket that only this user can reach, and ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // $XDG_RUNTIME_DIR/vortel.socket, or a per-user name in the temporary folder.
  static QString defaultSocketPath();

  // Sends `paths` to the program listening at `socketPath`; false when none listens.
  static bool handOver(const QString& socketPath, const QStringList& paths);
  // The same for a program that holds the socket's lock and is about to listen: tries again
  // each time the socket's folder changes, until `milliseconds` have passed.
  static bool handOverOnceListening(const QString& socketPath, const QStringList& paths, int milliseconds);

  // Listens at `socketPath`; `received` runs on the GUI thread with each hand-over's paths
  // (none for a plain second start). False when another program holds the socket.
  bool listen(const QString& socketPath, std::function<void(const QStringList&)> received);
  // After a failed listen: whether another program holds the socket (rather than the socket
  // not being possible here at all).
  bool heldElsewhere() const;

 private:
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  std::function<void(const QStringList&)> received_;
};
