#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "app/platform/FeedFetch.h"
#include "app/platform/UpdateFeed.h"

// Looks for newer versions of the program in the update feed, on its own schedule and on
// request, and reports what it found. It only tells: it never downloads or runs anything.
// A check fetches at most kMaxFeedBytes over HTTPS (plain HTTP only to a loopback address),
// counted as they arrive whatever the answer's framing, follows at most kMaxRedirects redirects
// and only within the feed's host, and gives up after `timeout`.
class Updater : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { Available, UpToDate, Error };
  struct Finding {
    Outcome outcome = Outcome::Error;
    updatefeed::Release release;  // the newer version, with Available
    QString error;                // why the check failed, with Error; for diagnostics
  };

  static constexpr qint64 kMaxFeedBytes = 1 << 20;
  static constexpr int kMaxRedirects = 3;

  // `currentVersion` is the program's own dotted version; `feedUrl` is asked for the feed's
  // address at every check.
  Updater(QString currentVersion, std::function<QUrl()> feedUrl, QObject* parent = nullptr);
  ~Updater() override;

  // https, or plain http to a loopback address.
  static bool isAllowedUrl(const QUrl& url);

  void setAutomaticallyChecksForUpdates(bool automatic) { automatic_ = automatic; }
  void setUpdateCheckInterval(int seconds) { intervalSeconds_ = seconds; }
  // Begins the automatic checks: the first comes one interval after the last check kept in
  // the settings (one interval after now on the first start).
  void start();
  // A check now, unless one is running; finished() reports its outcome.
  void checkForUpdates();
  bool checking() const { return fetch_ != nullptr; }

  // Seams for tests: how long a check may take, and the clock of the schedule (seconds).
  int timeoutMilliseconds = 30000;
  std::function<qint64()> now;

 signals:
  void finished(const Updater::Finding& finding);

 private:
  void schedule(qint64 delaySeconds);
  void fetch(const QUrl& url);
  void complete();
  void follow(const QUrl& target);
  void drop();
  void fail(const QString& why);
  void report(Finding finding);

  QString currentVersion_;
  std::function<QUrl()> feedUrl_;
  bool automatic_ = false;
  int intervalSeconds_ = 86400;
  QPointer<FeedFetch> fetch_;
  QString feedHost_;
  int redirects_ = 0;
  QTimer deadline_;
  QTimer scheduled_;
};
