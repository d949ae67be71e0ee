#include "app/platform/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QFileInfo>
#include <QLocalSocket>

#include "app/platform/NativePath.h"

namespace {

constexpr int kTimeout = 3000;               // milliseconds
constexpr qint64 kMaxMessage = 4 << 20;      // a hand-over larger than this is dropped

// Paths travel as the file system's bytes (UTF-8 for every name that is UTF-8), each ended by
// a NUL byte, which no path can contain.
QByteArray encode(const QStringList& paths) {
  QByteArray message;
  for (const QString& path : paths) message += native::toBytes(path) + '\0';
  return message;
}

QStringList decode(const QByteArray& message) {
  QStringList paths;
  qsizetype start = 0;
  for (qsizetype end; (end = message.indexOf('\0', start)) >= 0; start = end + 1) {
    if (end > start) paths << native::fromBytes(QByteArrayView(message.constData() + start, end - start));
  }
  return paths;
}

}  // namespace

QString SingleInstance::defaultSocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath("vortel.socket");
  return QDir(QDir::tempPath()).filePath(QString("vortel-%1.socket").arg(getuid()));
}

bool SingleInstance::handOver(const QString& socketPath, const QStringList& paths) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kTimeout)) return false;
  socket.write(encode(paths));
  // A start that found a listener never opens a second window, even if the write was slow.
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kTimeout)) {
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kTimeout);
  return true;
}

bool SingleInstance::handOverOnceListening(const QString& socketPath, const QStringList& paths, int milliseconds) {
  QFileSystemWatcher watcher({QFileInfo(socketPath).absolutePath()});
  QEventLoop loop;
  bool handed = false;
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
    if (handOver(socketPath, paths)) {
      handed = true;
      loop.quit();
    }
  });
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  // After the watch has begun, so that a socket made in between is not missed.
  if (handOver(socketPath, paths)) return true;
  loop.exec();
  return handed || handOver(socketPath, paths);
}

bool SingleInstance::listen(const QString& socketPath, std::function<void(const QStringList&)> received) {
  received_ = std::move(received);
  // The lock decides which start owns the socket; a lock whose program has died is taken over.
  lock_ = std::make_unique<QLockFile>(socketPath + ".lock");
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) return false;
  QLocalServer::removeServer(socketPath);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath)) return false;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      auto* message = new QByteArray;
      connect(client, &QLocalSocket::readyRead, client, [client, message] {
        *message += client->readAll();
        if (message->size() > kMaxMessage) client->abort();
      });
      connect(client, &QLocalSocket::disconnected, this, [this, client, message] {
        *message += client->readAll();
        if (message->size() <= kMaxMessage) received_(decode(*message));
        delete message;
        client->deleteLater();
      });
    }
  });
  return true;
}

bool SingleInstance::heldElsewhere() const { return lock_ && lock_->error() == QLockFile::LockFailedError; }
