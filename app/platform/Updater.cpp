/*
 * Checks an update feed on a timer or on demand. checkForUpdates records the time, arms the next
 * check and starts one FeedFetch under an overall deadline, following redirects that stay on the
 * same host. complete() turns the answer into a Finding, and every path ends in report(), which
 * emits finished. fetch_ is the single running fetch; drop() disconnects it so a late signal from
 * it is ignored.
 */
#include "app/platform/Updater.h"

#include <QDateTime>
#include <QHostAddress>
#include <QSysInfo>

#include <algorithm>

#include "app/platform/Settings.h"

namespace {

const QString kLastCheckKey = QStringLiteral("vortel.update.last");

}  // namespace

Updater::Updater(QString currentVersion, std::function<QUrl()> feedUrl, QObject* parent)
    : QObject(parent),
      now([] { return QDateTime::currentSecsSinceEpoch(); }),
      currentVersion_(std::move(currentVersion)),
      feedUrl_(std::move(feedUrl)) {
  deadline_.setSingleShot(true);
  // The deadline is started once per check and stopped only at its end, so it covers redirects
  // too.
  connect(&deadline_, &QTimer::timeout, this, [this] { fail("no answer in time"); });
  scheduled_.setSingleShot(true);
  connect(&scheduled_, &QTimer::timeout, this, [this] { checkForUpdates(); });
}

Updater::~Updater() { drop(); }

// Ends the running fetch, if any; it may be the one that is reporting right now.
void Updater::drop() {
  if (!fetch_) return;
  // Clearing fetch_ first makes a nested drop return at once; deleteLater is used because the
  // fetch may be inside its own finished signal.
  FeedFetch* fetch = std::exchange(fetch_, nullptr);
  fetch->disconnect(this);
  fetch->abort();
  fetch->deleteLater();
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
  // Stored as text; a missing or unparsable value counts as unknown.
  qint64 last = settings::value(kLastCheckKey).toString().toLongLong(&known);
  // A last check in the future means the clock was turned back; the day starts again now.
  if (!known || last > current) {
    last = current;
    settings::setValue(kLastCheckKey, QString::number(last));
  }
  // Waits out what is left of the interval: a check 3600 s ago with an interval of 86400 s gives
  // 82800 s, and an overdue check runs at once.
  schedule(std::max<qint64>(0, last + intervalSeconds_ - current));
}

void Updater::schedule(qint64 delaySeconds) {
  if (!automatic_) return;
  scheduled_.start(std::chrono::seconds(delaySeconds));
}

void Updater::checkForUpdates() {
  // A check already running is not doubled; the time is stored before fetching, so a failed check
  // also waits a full interval.
  if (fetch_) return;
  settings::setValue(kLastCheckKey, QString::number(now()));
  schedule(intervalSeconds_);

  const QUrl url = feedUrl_();
  if (!isAllowedUrl(url)) {
    // Queued, so that finished is emitted after this call returns, as it is for a fetch's result.
    QMetaObject::invokeMethod(this, [this] { fail("the feed address is not allowed"); }, Qt::QueuedConnection);
    return;
  }
  feedHost_ = url.host();
  redirects_ = 0;
  deadline_.start(timeoutMilliseconds);
  fetch(url);
}

void Updater::fetch(const QUrl& url) {
  // What the request tells about this machine: the program's version and the system's name;
  // not the user's languages, which would tell more than the check needs. No cookies.
  const FeedFetch::Headers headers = {
      {"User-Agent", QString("Vortel/%1 (%2)").arg(currentVersion_, QSysInfo::kernelType()).toUtf8()},
      {"Accept-Encoding", "identity"},
      {"Accept-Language", "*"},
      {"Cache-Control", "no-cache"},
  };
  fetch_ = new FeedFetch(url, headers, kMaxFeedBytes, this);
  connect(fetch_, &FeedFetch::finished, this, [this] { complete(); });
}

void Updater::complete() {
  FeedFetch* fetch = fetch_;
  if (!fetch->error.isEmpty()) {
    fail(fetch->error);
    return;
  }
  const int status = fetch->status;
  // A 3xx answer with a Location is resolved against the current URL, so relative locations work.
  if (status >= 300 && status < 400 && !fetch->location.isEmpty()) {
    follow(fetch->url().resolved(QUrl::fromEncoded(fetch->location)));
    return;
  }
  if (status != 200) {
    fail(QString("HTTP status %1").arg(status));
    return;
  }
  deadline_.stop();
  // The body is taken before drop(), which schedules the fetch for deletion.
  const QByteArray body = std::exchange(fetch->body, {});
  drop();

  const updatefeed::Reading reading = updatefeed::read(body);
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
  // Counted per check, as checkForUpdates resets redirects_.
  if (++redirects_ > kMaxRedirects) {
    fail("too many redirects");
    return;
  }
  drop();
  fetch(target);
}

void Updater::fail(const QString& why) {
  deadline_.stop();
  drop();
  Finding finding;
  finding.error = why;
  report(std::move(finding));
}

void Updater::report(Finding finding) {
  if (finding.outcome == Outcome::Error) qWarning("Update check failed: %s", qPrintable(finding.error));
  emit finished(finding);
}
