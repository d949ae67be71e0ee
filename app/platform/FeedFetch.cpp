/*
 * Runs one HTTP GET over a raw QTcpSocket or QSslSocket as a small state machine. The constructor
 * connects the socket, and send writes the request once the socket is connected or encrypted.
 * receive drains the socket in bounded reads into pending_, counting every byte, then feeds
 * readHead until the head is parsed and readBody after it, which moves stage_ through length,
 * chunked or until-close framing. finish is the one exit: it aborts the socket, records the error,
 * drops the body on failure and emits finished at most once.
 */
#include "app/platform/FeedFetch.h"

#include <QHostAddress>
#include <QSslSocket>

namespace {

// What Qt may hold of the answer before it is read here.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A chunk-size line is a hexadecimal number and perhaps an extension; nothing sound is longer.
constexpr qsizetype kMaxChunkLine = 1024;

bool parseLength(const QByteArray& text, qint64& value) {
  // Digits only and at most 18 of them, so toLongLong cannot overflow, and signs or spaces are
  // refused.
  if (text.isEmpty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = text.toLongLong();
  return true;
}

}  // namespace

FeedFetch::FeedFetch(const QUrl& url, const Headers& headers, qint64 maxBody, QObject* parent)
    : QObject(parent), url_(url), headers_(headers), maxBody_(maxBody) {
  const bool secure = url.scheme() == QLatin1String("https");
  if (secure && !QSslSocket::supportsSsl()) {
    // The call is queued, so finished is emitted only after the constructor has returned and the
    // caller could connect to it.
    QMetaObject::invokeMethod(this, [this] { finish("TLS is not available"); }, Qt::QueuedConnection);
    return;
  }
  QTcpSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
  socket_ = socket;
  socket->setReadBufferSize(kReadBufferBytes);
  connect(socket, &QTcpSocket::readyRead, this, [this] { receive(); });
  connect(socket, &QTcpSocket::disconnected, this, [this] {
    receive();
    if (stage_ == Stage::untilClose) {
      finish();
    } else {
      finish("the connection was closed before the answer was complete");
    }
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    // The end of the connection is judged where it is seen: the answer may be whole.
    if (error == QAbstractSocket::RemoteHostClosedError) return;
    finish(socket_ ? socket_->errorString() : QString("the connection failed"));
  });
  if (secure) {
    auto* ssl = static_cast<QSslSocket*>(socket);
    connect(ssl, &QSslSocket::encrypted, this, [this] { send(); });
    ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
  } else {
    connect(socket, &QTcpSocket::connected, this, [this] { send(); });
    socket->connectToHost(url.host(), quint16(url.port(80)));
  }
}

FeedFetch::~FeedFetch() { abort(); }

void FeedFetch::abort() {
  stage_ = Stage::done;
  if (socket_) {
    // Disconnecting first keeps the aborted socket's disconnected and error signals from reaching
    // this object.
    socket_->disconnect(this);
    socket_->abort();
  }
}

void FeedFetch::send() {
  // Only the path and query belong in the request line; an empty path becomes "/".
  QByteArray target = url_.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (target.isEmpty()) target = "/";
  QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " +
                       url_.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
  for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
  // Asking the server to close after the answer is what lets the until-close framing end.
  request += "Connection: close\r\n\r\n";
  socket_->write(request);
}

void FeedFetch::receive() {
  while (stage_ != Stage::done && socket_ && socket_->bytesAvailable() > 0) {
    const QByteArray data = socket_->read(kReadBufferBytes);
    received_ += data.size();
    // The count is checked before any parsing, so with maxBody at 1 MiB at most 1 MiB plus 64 KiB
    // is read, even through an endless header or chunk line.
    if (received_ > maxBody_ + kMaxOverhead) {
      finish("the feed is too large");
      return;
    }
    pending_ += data;
    if (stage_ == Stage::head && !readHead()) continue;
    if (!readBody()) return;
  }
}

// Whether the head is complete and sound; finishes on a faulty one.
bool FeedFetch::readHead() {
  qsizetype end = pending_.indexOf("\r\n\r\n");
  qsizetype skip = 4;
  // The earlier of CRLF CRLF and a bare LF LF ends the head, and `skip` drops that separator.
  if (const qsizetype bare = pending_.indexOf("\n\n"); bare >= 0 && (end < 0 || bare < end)) {
    end = bare;
    skip = 2;
  }
  if (end < 0) {
    if (pending_.size() > kMaxOverhead) finish("the answer's head is too long");
    return false;
  }
  const QList<QByteArray> lines = pending_.left(end).split('\n');
  pending_.remove(0, end + skip);

  const QList<QByteArray> statusLine = lines[0].trimmed().split(' ');
  bool known = false;
  status = statusLine.value(1).toInt(&known);
  if (!statusLine[0].startsWith("HTTP/1.") || !known || status < 100 || status > 599) {
    finish("not an HTTP answer");
    return false;
  }
  // An interim answer; the real one follows.
  if (status < 200) return readHead();

  bool chunked = false;
  qint64 length = -1;
  for (const QByteArray& raw : lines.mid(1)) {
    const qsizetype colon = raw.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = raw.left(colon).trimmed().toLower();
    const QByteArray value = raw.mid(colon + 1).trimmed();
    if (name == "transfer-encoding") {
      // Only a final "chunked" counts; any other encoding falls back to the length, or to reading
      // until close.
      chunked = value.toLower().endsWith("chunked");
    } else if (name == "content-length") {
      qint64 given = -1;
      if (!parseLength(value, given)) {
        finish("the answer's length is not a number");
        return false;
      }
      // Which of two lengths frames the body is anybody's guess; a repeated one is harmless.
      if (length >= 0 && given != length) {
        finish("the answer gives two different lengths");
        return false;
      }
      length = given;
    } else if (name == "location") {
      location = value;
    }
  }
  if (status == 204 || status == 304) {
    finish();
    return false;
  }
  if (chunked) {
    stage_ = Stage::chunkSize;
  } else if (length >= 0) {
    if (length > maxBody_) {
      finish("the feed is too large");
      return false;
    }
    stage_ = Stage::length;
    remaining_ = length;
  } else {
    stage_ = Stage::untilClose;
  }
  return true;
}

// Takes what the framing allows from what was read; false once finished.
bool FeedFetch::readBody() {
  for (;;) {
    if (finishedIfTooLarge()) return false;
    switch (stage_) {
      case Stage::head:
      case Stage::done:
        return stage_ != Stage::done;
      case Stage::untilClose:
        body += pending_;
        pending_.clear();
        break;
      case Stage::length:
      case Stage::chunkData: {
        // Takes at most what the length or chunk still needs. With remaining_ at 10 and 25 bytes
        // pending, 10 are taken and 15 are left for the chunk end.
        const qsizetype take = qsizetype(std::min<qint64>(remaining_, pending_.size()));
        body += pending_.left(take);
        pending_.remove(0, take);
        remaining_ -= take;
        if (remaining_ > 0) break;
        if (stage_ == Stage::length) {
          finish();
          return false;
        }
        stage_ = Stage::chunkEnd;
        continue;
      }
      case Stage::chunkEnd:
        // Handles the line end after a chunk's data, where a bare LF is also accepted. With fewer
        // than two bytes pending, it waits for more.
        if (pending_.startsWith("\r\n")) {
          pending_.remove(0, 2);
        } else if (pending_.startsWith('\n')) {
          pending_.remove(0, 1);
        } else if (pending_.size() < 2) {
          return true;
        } else {
          finish("malformed chunked answer");
          return false;
        }
        stage_ = Stage::chunkSize;
        continue;
      case Stage::chunkSize: {
        const qsizetype end = pending_.indexOf('\n');
        if (end < 0) {
          if (pending_.size() > kMaxChunkLine) {
            finish("malformed chunked answer");
            return false;
          }
          return true;
        }
        const QByteArray line = pending_.left(end).split(';').value(0).trimmed();
        pending_.remove(0, end + 1);
        bool ok = false;
        // At most 15 hex digits keeps the size below 2^60. Signs are refused because toLongLong
        // would accept them.
        const qint64 size = line.size() <= 15 ? line.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0 || line.startsWith('-') || line.startsWith('+')) {
          finish("malformed chunked answer");
          return false;
        }
        if (size == 0) {  // trailers, if any, are of no interest
          finish();
          return false;
        }
        remaining_ = size;
        stage_ = Stage::chunkData;
        continue;
      }
    }
    return !finishedIfTooLarge();
  }
}

bool FeedFetch::finishedIfTooLarge() {
  // body is checked here, not received_, so chunk framing never counts toward maxBody.
  if (body.size() <= maxBody_) return false;
  finish("the feed is too large");
  return true;
}

void FeedFetch::finish(const QString& why) {
  // stage_ is done once finish or abort has run, so finished is emitted at most once.
  if (stage_ == Stage::done) return;
  abort();
  error = why;
  // A failure keeps no partial body, while status and location stay as they were read.
  if (!why.isEmpty()) body.clear();
  emit finished();
}
