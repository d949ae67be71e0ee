#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

// One HTTP/1.1 GET on a connection of its own, read on the calling thread. Every byte the
// server sends is counted as it arrives, so an answer is cut off at the bound however it is
// framed: a status or header line, a chunk-size line or a body that never ends. (Qt's own
// HTTP client parses heads on a thread of its own, one byte per read, and cannot be stopped
// there: an endless header line kept that thread busy until the program quit.)
class FeedFetch : public QObject {
  Q_OBJECT
 public:
  using Headers = QList<QPair<QByteArray, QByteArray>>;

  // https, or plain http; `maxBody` bounds the body, and the head and framing together may
  // add at most kMaxOverhead to what is read.
  FeedFetch(const QUrl& url, const Headers& headers, qint64 maxBody, QObject* parent = nullptr);
  ~FeedFetch() override;

  static constexpr qint64 kMaxOverhead = 64 * 1024;

  // Once finished(): `error` is empty when a whole answer was read.
  int status = 0;
  QByteArray location;  // of a redirect
  QByteArray body;
  QString error;

  const QUrl& url() const { return url_; }

  // Ends the connection at once; finished() is not emitted afterwards.
  void abort();

 signals:
  void finished();

 private:
  void send();
  void receive();
  bool readHead();
  bool readBody();
  bool finishedIfTooLarge();
  void finish(const QString& why = {});

  QUrl url_;
  Headers headers_;
  qint64 maxBody_;
  QPointer<QTcpSocket> socket_;
  QByteArray pending_;  // read, not parsed yet
  qint64 received_ = 0;
  enum class Stage { head, length, chunkSize, chunkData, chunkEnd, untilClose, done } stage_ = Stage::head;
  qint64 remaining_ = 0;  // of the body (length) or of the chunk
};
