#include "app/platform/Updater.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>

#include <algorithm>

#include "app/platform/Settings.h"

namespace {

const QString kLastCheckKey = QStringLiteral("vortel.update.last");
// What Qt may hold of an answer before it is read here.
constexpr qint64 kReadBufferBytes = 64 * 1024;

}  // namespace

Updater::Updater(QString currentVersion, std::function<QUrl()> feedUrl, QObject* parent)
    : QObject(parent),
      now([] { return QDateTime::currentSecsSinceEpoch(); }),
      currentVersion_(std::move(currentVersion)),
      feedUrl_(std::move(feedUrl)) {
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { fail("no answer in time"); });
  scheduled_.setSingleShot(true);
  connect(&scheduled_, &QTimer::timeout, this, [this] { checkForUpdates(); });
}

Updater::~Updater() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
  }
}

bool Updater::isAllowedUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  // Only a literal loopback address: a name could resolve anywhere.
  return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

void Updater::start() {
  if (!automatic_) return;
  const qint64 current = now();
  bool known = false;
  qint64 last = settings::value(kLastCheckKey).toString().toLongLong(&known);
  // A last check in the future means the clock was turned back; the day starts again now.
  if (!known || last > current) {
    last = current;
    settings::setValue(kLastCheckKey, QString::number(last));
  }
  schedule(std::max<qint64>(0, last + intervalSeconds_ - current));
}

void Updater::schedule(qint64 delaySeconds) {
  if (!automatic_) return;
  scheduled_.start(std::chrono::seconds(delaySeconds));
}

void Updater::checkForUpdates() {
  if (reply_) return;
  settings::setValue(kLastCheckKey, QString::number(now()));
  schedule(intervalSeconds_);

  const QUrl url = feedUrl_();
  if (!isAllowedUrl(url)) {
    QMetaObject::invokeMethod(this, [this] { fail("the feed address is not allowed"); }, Qt::QueuedConnection);
    return;
  }
  feedHost_ = url.host();
  redirects_ = 0;
  deadline_.start(timeoutMilliseconds);
  fetch(url);
}

void Updater::fetch(const QUrl& url) {
  QNetworkRequest request(url);
  // What the request tells about this machine: the program's version and the system's name.
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QString("Vortel/%1 (%2)").arg(currentVersion_, QSysInfo::kernelType()));
  request.setRawHeader("Accept-Encoding", "identity");
  // Not the user's languages: they would tell more about the machine than the request needs.
  request.setRawHeader("Accept-Language", "*");
  // Redirects are followed here, where their number and their host are checked.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // No cookies kept or sent: a check carries nothing but the id, the version and the system.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  body_.clear();
  reply_ = network_.get(request);
  // Without a bound, Qt's network thread reads as fast as the server sends and queues all of it
  // for this thread: an endless answer filled memory faster than the check could stop it.
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > kMaxFeedBytes) fail("the feed is too large");
  });
  // Counts what arrives, before it is read: a chunked answer announces no length.
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
    if (received > kMaxFeedBytes) fail("the feed is too large");
  });
  connect(reply_, &QNetworkReply::readyRead, this, [this] { receive(); });
  connect(reply_, &QNetworkReply::finished, this, [this] { complete(); });
}

void Updater::receive() {
  body_ += reply_->read(kMaxFeedBytes + 1 - body_.size());
  if (body_.size() > kMaxFeedBytes) fail("the feed is too large");
}

void Updater::complete() {
  if (reply_->bytesAvailable() > 0) {
    receive();
    if (!reply_) return;
  }
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl target = reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (status >= 300 && status < 400 && target.isValid()) {
    follow(reply_->url().resolved(target));
    return;
  }
  if (reply_->error() != QNetworkReply::NoError || status != 200) {
    fail(QString("HTTP status %1: %2").arg(status).arg(reply_->errorString()));
    return;
  }
  deadline_.stop();
  reply_->disconnect(this);
  reply_->deleteLater();
  reply_ = nullptr;

  const updatefeed::Reading reading = updatefeed::read(std::exchange(body_, {}));
  Finding finding;
  if (!reading.ok) {
    finding.error = "malformed feed: " + reading.error;
  } else if (reading.newest && updatefeed::compareVersions(reading.newest->version, currentVersion_).value_or(0) > 0) {
    finding.outcome = Outcome::Available;
    finding.release = *reading.newest;
  } else {
    finding.outcome = Outcome::UpToDate;
  }
  report(std::move(finding));
}

void Updater::follow(const QUrl& target) {
  if (!isAllowedUrl(target) || target.host() != feedHost_) {
    fail("redirected to an address that is not allowed");
    return;
  }
  if (++redirects_ > kMaxRedirects) {
    fail("too many redirects");
    return;
  }
  reply_->disconnect(this);
  reply_->deleteLater();
  reply_ = nullptr;
  fetch(target);
}

void Updater::fail(const QString& why) {
  deadline_.stop();
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  body_.clear();
  Finding finding;
  finding.error = why;
  report(std::move(finding));
}

void Updater::report(Finding finding) {
  if (finding.outcome == Outcome::Error) qWarning("Update check failed: %s", qPrintable(finding.error));
  emit finished(finding);
}
