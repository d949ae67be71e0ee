#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "app/platform/UpdateFeed.h"
#include "app/voTextField.h"
#include "app/platform/Updater.h"
#include "app_test_support.h"

Q_DECLARE_METATYPE(Updater::Outcome)

namespace {

QByteArray feed(const QByteArray& version, const QByteArray& link = "https://www.example.org/download") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" xmlns:vo=\"https://www.example.org/xml-namespaces/updates\">\n"
         " <channel><title>Vortel</title>\n"
         "  <item><title>Version " + version + "</title>\n"
         "   <vo:version>" + version + "</vo:version>\n"
         "   <vo:shortVersionString>" + version + "</vo:shortVersionString>\n"
         "   <vo:releaseNotesLink>https://www.example.org/notes</vo:releaseNotesLink>\n"
         "   <link>" + link + "</link>\n"
         "  </item>\n"
         " </channel>\n"
         "</rss>\n";
}

// A feed whose version lies `depth` elements deep.
QByteArray deepFeed(int depth) {
  return "<rss><channel><item><version>" + QByteArray("<a>").repeated(depth) + "9" +
         QByteArray("</a>").repeated(depth) + "</version></item></channel></rss>";
}

QByteArray response(int status, const QByteArray& body, bool withLength = true) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Oops") +
                    "\r\nContent-Type: application/rss+xml\r\nConnection: close\r\n";
  if (withLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

// An HTTP server on 127.0.0.1 that answers each request with what `answer` gives for its
// target; an empty answer means never answering. It records every request's head.
class FeedServer : public QObject {
 public:
  std::function<QByteArray(const QByteArray& target)> answer;
  QList<QByteArray> requests;  // request line and headers

  FeedServer() {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* received = new QByteArray;
        connect(socket, &QObject::destroyed, this, [received] { delete received; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
          *received += socket->readAll();
          const qsizetype end = received->indexOf("\r\n\r\n");
          if (end < 0) return;
          requests << received->left(end);
          const QByteArray target = received->split(' ').value(1);
          received->clear();
          const QByteArray reply = answer(target);
          if (reply.isEmpty()) return;
          socket->write(reply);
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString endpoint() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
  QUrl url(const QString& path) const { return QUrl(endpoint() + path); }

 private:
  QTcpServer server_;
};

// A server on 127.0.0.1, in another process, whose answer never ends; `framing` says how:
// "chunks" sends chunks of 64 KiB for ever, "chunk size" one chunk-size line that never ends,
// "header" one header line that never ends, "no length" a body without a length.
const char kEndlessServer[] = R"(
import socket, sys
framing = sys.argv[1]
heads = {
    'chunks': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n',
    'chunk size': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n',
    'header': b'HTTP/1.1 200 OK\r\nX-Padding: ',
    'no length': b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n',
}
pieces = {
    'chunks': (b'10000\r\n' + b'x' * 0x10000 + b'\r\n') * 16,
    'chunk size': b'0' * (1 << 20),
    'header': b'a' * (1 << 20),
    'no length': b'x' * (1 << 20),
}
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    try:
        connection.recv(65536)
        connection.sendall(heads[framing])
        while True:
            connection.sendall(pieces[framing])
    except OSError:
        pass
    connection.close()
)";

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray& field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field + ":")) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// One check of `updater`, waited for; the outcomes it reported (none after 10 s).
QList<Updater::Finding> check(Updater& updater) {
  QList<Updater::Finding> findings;
  auto connection = QObject::connect(&updater, &Updater::finished,
                                     [&findings](const Updater::Finding& finding) { findings << finding; });
  updater.checkForUpdates();
  if (QTest::qWaitFor([&findings] { return !findings.isEmpty(); }, 10000)) {
    QTest::qWait(100);  // nothing else arrives afterwards
  }
  QObject::disconnect(connection);
  return findings;
}

}  // namespace

class UpdaterTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  static QString lastCheck() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "vortel", "vortel").value("vortel.update.last").toString();
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void versions_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");  // 2: not comparable
    QTest::newRow("numeric, not textual") << "1.10" << "1.9" << 1;
    QTest::newRow("missing parts are 0") << "2.5" << "2.5.0" << 0;
    QTest::newRow("older") << "2.5.1" << "2.5.10" << -1;
    QTest::newRow("letters") << "2.5a" << "2.5" << 2;
    QTest::newRow("empty") << "" << "1" << 2;
    QTest::newRow("too many digits") << "1.1234567890" << "1" << 2;
  }
  void versions() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const std::optional<int> compared = updatefeed::compareVersions(a, b);
    QCOMPARE(compared.value_or(2), order);
  }

  // What a feed may hold; everything doubtful makes the whole feed an error.
  void feeds_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("newest");
    QTest::newRow("newest of several items")
        << QByteArray("<rss><channel><item><version>1.2</version></item><item><version>1.10</version></item>"
                      "<item><version>1.9.9</version></item></channel></rss>")
        << true << "1.10";
    QTest::newRow("no items") << QByteArray("<rss><channel/></rss>") << true << "";
    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                      "<rss><channel><item><version>9</version><title>&x;</title></item></channel></rss>")
        << false << "";
    QTest::newRow("entity expansion")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                      "<rss><channel><item><version>9</version><title>&b;</title></item></channel></rss>")
        << false << "";
    QTest::newRow("undeclared entity")
        << QByteArray("<rss><channel><item><version>9</version><title>&x;</title></item></channel></rss>") << false
        << "";
    QTest::newRow("not RSS") << QByteArray("<html><item><version>9</version></item></html>") << false << "";
    QTest::newRow("item without version") << QByteArray("<rss><channel><item><title>9</title></item></channel></rss>")
                                          << false << "";
    QTest::newRow("version not a number") << QByteArray("<rss><channel><item><version>9-beta</version></item></channel></rss>")
                                          << false << "";
    QTest::newRow("cut short") << QByteArray("<rss><channel><item><version>9</version>") << false << "";
    QTest::newRow("not XML") << QByteArray("{\"version\": \"9\"}") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("version in a child element") << deepFeed(1) << true << "9";
    QTest::newRow("version 60000 elements deep") << deepFeed(60000) << false << "";
    QTest::newRow("60000 elements deep outside the items")
        << QByteArray("<rss>" + QByteArray("<a>").repeated(60000) + QByteArray("</a>").repeated(60000) + "</rss>")
        << false << "";
  }
  void feeds() {
    QFETCH(QByteArray, document);
    QFETCH(bool, ok);
    QFETCH(QString, newest);
    const updatefeed::Reading reading = updatefeed::read(document);
    QCOMPARE(reading.ok, ok);
    QCOMPARE(reading.error.isEmpty(), ok);
    QCOMPARE(reading.newest ? reading.newest->version : QString(), newest);
  }

  // Links other than https are never offered to the user.
  void onlySecureLinks() {
    updatefeed::Reading reading = updatefeed::read(feed("3.0", "https://www.example.org/get"));
    QVERIFY(reading.ok && reading.newest);
    QCOMPARE(reading.newest->downloadPage, QUrl("https://www.example.org/get"));
    QCOMPARE(reading.newest->releaseNotes, QUrl("https://www.example.org/notes"));
    QCOMPARE(reading.newest->shortVersion, QString("3.0"));
    for (const QByteArray link : {"http://www.example.org/get", "file:///bin/sh", "javascript:alert(1)"}) {
      reading = updatefeed::read(feed("3.0", link));
      QVERIFY(reading.ok && reading.newest);
      QVERIFY2(reading.newest->downloadPage.isEmpty(), link.constData());
    }
  }

  void allowedAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://www.example.org/updates" << true;
    QTest::newRow("plain http") << "http://www.example.org/updates" << false;
    QTest::newRow("loopback v4") << "http://127.0.0.1:8080/updates" << true;
    QTest::newRow("loopback v6") << "http://[::1]:8080/updates" << true;
    QTest::newRow("a name is not an address") << "http://localhost/updates" << false;
    QTest::newRow("private network") << "http://192.168.1.2/updates" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("credentials") << "https://user:secret@www.example.org/" << false;
  }
  void allowedAddresses() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(Updater::isAllowedUrl(QUrl(url)), allowed);
  }

  // A check against a feed served here: only a sound, newer feed is an update.
  void checks_data() {
    QTest::addColumn<QByteArray>("reply");  // empty: never answers
    QTest::addColumn<Updater::Outcome>("outcome");
    const QByteArray twoMiB(2 << 20, 'x');
    QTest::newRow("newer") << response(200, feed("2.6")) << Updater::Outcome::Available;
    QTest::newRow("same") << response(200, feed("2.5.1")) << Updater::Outcome::UpToDate;
    QTest::newRow("older") << response(200, feed("2.4.9")) << Updater::Outcome::UpToDate;
    QTest::newRow("404") << response(404, "not here") << Updater::Outcome::Error;
    QTest::newRow("500 with a newer feed") << response(500, feed("9.0")) << Updater::Outcome::Error;
    QTest::newRow("malformed") << response(200, "<rss><channel><item><version>9</ver") << Updater::Outcome::Error;
    QTest::newRow("2 MiB announced") << response(200, twoMiB) << Updater::Outcome::Error;
    QTest::newRow("2 MiB unannounced, newer feed first")
        << response(200, feed("9.0") + "<!--" + twoMiB + "-->", false) << Updater::Outcome::Error;
    QTest::newRow("never answers") << QByteArray() << Updater::Outcome::Error;
    QTest::newRow("nested too deep") << response(200, deepFeed(60000)) << Updater::Outcome::Error;
    const QByteArray newer = feed("2.6");
    const QByteArray length = "Content-Length: " + QByteArray::number(newer.size()) + "\r\n";
    QTest::newRow("the same length twice")
        << QByteArray("HTTP/1.1 200 OK\r\n" + length + length + "\r\n" + newer) << Updater::Outcome::Available;
    // The last length frames the feed whole: taking it would pass the doubt over.
    QTest::newRow("two different lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + length + "\r\n" + newer)
        << Updater::Outcome::Error;
    QTest::newRow("redirect to plain http elsewhere")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://203.0.113.7/feed\r\nContent-Length: 0\r\n\r\n")
        << Updater::Outcome::Error;
  }
  void checks() {
    QFETCH(QByteArray, reply);
    QFETCH(Updater::Outcome, outcome);
    FeedServer server;
    server.answer = [reply](const QByteArray&) { return reply; };
    Updater updater("2.5.1", [&server] { return server.url("/updates?uuid=x"); });
    updater.timeoutMilliseconds = 500;
    const QList<Updater::Finding> findings = check(updater);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].outcome, outcome);
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!updater.checking());
    if (outcome == Updater::Outcome::Available) {
      QCOMPARE(findings[0].release.version, QString("2.6"));
      QCOMPARE(findings[0].release.downloadPage, QUrl("https://www.example.org/download"));
    }
  }

  // Redirects are followed while they keep to the rule; the request tells nothing but the
  // program's version and the system's name.
  void redirectAndRequestHeaders() {
    FeedServer server;
    server.answer = [&server](const QByteArray& target) {
      if (target == "/updates") {
        return QByteArray("HTTP/1.1 301 Moved\r\nLocation: " + server.url("/moved").toEncoded() +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
      return response(200, feed("3.0"));
    };
    Updater updater("2.5.1", [&server] { return server.url("/updates"); });
    const QList<Updater::Finding> findings = check(updater);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].outcome, Updater::Outcome::Available);
    QCOMPARE(server.requests.size(), 2);
    const QList<QByteArray> lines = server.requests[1].split('\n');
    QVERIFY(lines[0].startsWith("GET /moved "));
    for (const QByteArray& raw : lines.mid(1)) {
      const QByteArray line = raw.trimmed();
      const QByteArray name = line.left(line.indexOf(':')).toLower();
      const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
      QVERIFY2(QList<QByteArray>({"host", "user-agent", "accept-encoding", "accept-language", "connection", "cache-control",
                                   "pragma"})
                   .contains(name),
               line.constData());
      if (name == "user-agent") QCOMPARE(value, QByteArray("Vortel/2.5.1 (linux)"));
      if (name == "accept-language") QCOMPARE(value, QByteArray("*"));
    }
  }

  // An answer that never ends is given up at the bound however it is framed, long before the
  // deadline, and the memory it costs meanwhile stays small.
  void endlessAnswers_data() {
    QTest::addColumn<QString>("framing");
    for (const char* framing : {"chunks", "chunk size", "header", "no length"}) QTest::newRow(framing) << framing;
  }
  void endlessAnswers() {
    QFETCH(QString, framing);
    QProcess server;
    server.start("python3", {"-c", kEndlessServer, framing});
    QVERIFY(server.waitForReadyRead(10000));
    const QByteArray port = server.readLine().trimmed();
    const QUrl url("http://127.0.0.1:" + QString::fromLatin1(port) + "/updates");
    Updater updater("2.5.1", [&url] { return url; });
    // Long enough for an unbounded read to pass the bound many times over (it took 70 MB in 4 s).
    updater.timeoutMilliseconds = 5000;
    // Counted from here: the peak is reset, so earlier cases do not hide a rise.
    QFile clear("/proc/self/clear_refs");
    QVERIFY(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
    clear.close();
    const qint64 idle = statusKiB("VmRSS");
    const QList<Updater::Finding> findings = check(updater);
    const qint64 peak = statusKiB("VmHWM");
    server.kill();
    server.waitForFinished();
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].outcome, Updater::Outcome::Error);
    QVERIFY2(findings[0].error != "no answer in time", qPrintable(findings[0].error));
    QVERIFY2(peak - idle < 8 * 1024, qPrintable(QString("%1 KiB above idle").arg(peak - idle)));
  }

  // An https feed is read over TLS, and only from a server whose certificate the system
  // trusts: one that shows a certificate of its own making gets no request.
  void tls_data() {
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted") << true;
    QTest::newRow("self-made certificate") << false;
  }
  void tls() {
    QFETCH(bool, trusted);
    QTemporaryDir keys;
    QProcess make;
    make.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keys.filePath("key.pem"), "-out",
                           keys.filePath("cert.pem")});
    QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
    QFile feedFile(keys.filePath("feed.xml"));
    QVERIFY(feedFile.open(QIODevice::WriteOnly) && feedFile.write(feed("3.0")) > 0);
    feedFile.close();
    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    if (trusted) {
      QSslConfiguration withOurs = system;
      withOurs.addCaCertificates(keys.filePath("cert.pem"));
      QSslConfiguration::setDefaultConfiguration(withOurs);
    }
    QProcess server;
    server.start("python3", {"-c", R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    try:
        tls = context.wrap_socket(connection, server_side=True)
        tls.recv(65536)
        print('request', flush=True)
        body = open(sys.argv[3], 'rb').read()
        tls.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body)
        tls.close()
    except (OSError, ssl.SSLError):
        connection.close()
)", keys.filePath("cert.pem"), keys.filePath("key.pem"), keys.filePath("feed.xml")});
    QVERIFY(server.waitForReadyRead(10000));
    const QByteArray port = server.readLine().trimmed();
    Updater updater("2.5.1", [&port] { return QUrl("https://127.0.0.1:" + QString::fromLatin1(port) + "/updates"); });
    updater.timeoutMilliseconds = 5000;
    const QList<Updater::Finding> findings = check(updater);
    QSslConfiguration::setDefaultConfiguration(system);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].outcome, trusted ? Updater::Outcome::Available : Updater::Outcome::Error);
    QVERIFY2(findings[0].error != "no answer in time", qPrintable(findings[0].error));
    QCOMPARE(server.readAll().contains("request"), trusted);
    server.kill();
    server.waitForFinished();
  }

  // Redirects stay on the feed's host, three at most.
  void redirectLimits_data() {
    QTest::addColumn<int>("hops");
    QTest::addColumn<QString>("host");  // of the last hop
    QTest::addColumn<Updater::Outcome>("outcome");
    QTest::newRow("three on the host") << 3 << "127.0.0.1" << Updater::Outcome::Available;
    QTest::newRow("four on the host") << 4 << "127.0.0.1" << Updater::Outcome::Error;
    QTest::newRow("to another loopback host") << 1 << "127.0.0.2" << Updater::Outcome::Error;
  }
  void redirectLimits() {
    QFETCH(int, hops);
    QFETCH(QString, host);
    QFETCH(Updater::Outcome, outcome);
    // A server for each hop: Qt 6.4 resends a third request on a connection that the server
    // closed after answering the second.
    std::vector<std::unique_ptr<FeedServer>> servers;
    for (int hop = 0; hop <= hops; ++hop) servers.push_back(std::make_unique<FeedServer>());
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress("127.0.0.2")));
    connect(&other, &QTcpServer::newConnection, this, [&other] {
      QTcpSocket* socket = other.nextPendingConnection();
      socket->write(response(200, feed("3.0")));
      socket->disconnectFromHost();
    });
    for (int hop = 0; hop <= hops; ++hop) {
      servers[hop]->answer = [&, hop](const QByteArray&) {
        if (hop == hops) return response(200, feed("3.0"));
        const QByteArray next = hop + 1 == hops && host != "127.0.0.1"
                                    ? "http://" + host.toLatin1() + ":" + QByteArray::number(other.serverPort())
                                    : servers[hop + 1]->endpoint().toLatin1();
        return QByteArray("HTTP/1.1 302 Found\r\nLocation: " + next + "/feed\r\nContent-Length: 0\r\n\r\n");
      };
    }
    Updater updater("2.5.1", [&servers] { return servers[0]->url("/feed"); });
    const QList<Updater::Finding> findings = check(updater);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].outcome, outcome);
  }

  // Automatic checks: the first one interval after the kept time, which every check renews.
  void schedule() {
    FeedServer server;
    server.answer = [](const QByteArray&) { return response(200, feed("2.5.1")); };
    qint64 now = 1'000'000;
    QSettings(QSettings::IniFormat, QSettings::UserScope, "vortel", "vortel").remove("vortel.update.last");
    {
      Updater first("2.5.1", [&server] { return server.url("/updates"); });
      first.now = [&now] { return now; };
      first.setAutomaticallyChecksForUpdates(true);
      first.setUpdateCheckInterval(1);
      first.start();
      QCOMPARE(lastCheck(), QString("1000000"));  // a first start waits one interval
      QSignalSpy finished(&first, &Updater::finished);
      QTest::qWait(300);
      QCOMPARE(finished.size(), 0);
      now += 1;
      QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
      QCOMPARE(lastCheck(), QString("1000001"));
    }
    // Overdue at start: a check at once.
    Updater later("2.5.1", [&server] { return server.url("/updates"); });
    later.now = [&now] { return now + 86400 * 3; };
    later.setAutomaticallyChecksForUpdates(true);
    later.setUpdateCheckInterval(86400);
    QSignalSpy finished(&later, &Updater::finished);
    later.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QCOMPARE(lastCheck(), QString::number(now + 86400 * 3));
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
  }

  // The menu item and the status line; the installation id is sent and stays the same.
  void checkFromTheMenu() {
    FeedServer server;
    QByteArray served = response(200, feed("999.0"));
    server.answer = [&served](const QByteArray&) { return served; };
    QUrl opened;
    auto app = apptest::launchApp([&](AppDelegate& app) {
      app.updateEndpoint = server.endpoint();
      app.openUrl = [&opened](const QUrl& url) { opened = url; };
    });
    QVERIFY(app->_updaterController);
    QVERIFY(app->outlets.miCheckForUpdate->isEnabled());
    app->outlets.miCheckForUpdate->trigger();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Vortel update available!"));
    QVERIFY(app->outlets.lblUpdateLink->isVisible());
    QTest::mouseClick(app->outlets.lblUpdateLink, Qt::LeftButton);
    QCOMPARE(opened, QUrl("https://www.example.org/download"));

    served = response(200, feed("0.0.1"));
    app->miCheckForUpdateClicked();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Vortel is up-to-date!"));
    QVERIFY(!app->outlets.lblUpdateLink->isVisible());
    served = response(500, "");
    app->miCheckForUpdateClicked();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Error checking for updates."));
    // A feed nested too deeply is refused in words, like any other unsound one.
    served = response(200, feed("0.0.1"));
    app->miCheckForUpdateClicked();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Vortel is up-to-date!"));
    served = response(200, deepFeed(60000));
    app->miCheckForUpdateClicked();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Error checking for updates."));

    QCOMPARE(server.requests.size(), 5);
    const QByteArray target = server.requests[0].split(' ').value(1);
    QVERIFY2(QRegularExpression("^/updates\\?uuid=anon-[0-9A-F]{34,40}$").match(QString(target)).hasMatch(),
             target.constData());
    QCOMPARE(server.requests[2].split(' ').value(1), target);
    apptest::closeWindow(*app);

    // Another run of the program on this machine sends the same id.
    auto second = apptest::launchApp([&](AppDelegate& app) { app.updateEndpoint = server.endpoint(); });
    second->miCheckForUpdateClicked();
    QTRY_COMPARE(server.requests.size(), 6);
    QCOMPARE(server.requests[5].split(' ').value(1), target);
    apptest::closeWindow(*second);
  }

  void germanStatus() {
    FeedServer server;
    server.answer = [](const QByteArray&) { return response(200, feed("999.0")); };
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de-DE"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->updateEndpoint = server.endpoint();
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->miCheckForUpdateClicked();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("Aktualisierung für Vortel verfügbar!"));
    apptest::closeWindow(*app);
  }

  // Without an updater the menu item says where to get the latest version, in one sentence
  // translated whole.
  void noUpdater_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("alert");
    QTest::newRow("English") << "en-US"
                             << "Error|Unable to check for updates.  Please download the latest version of Vortel "
                                "from https://www.example.org";
    QTest::newRow("German") << "de-DE"
                            << "Fehler|Die Suche nach Aktualisierungen ist nicht möglich.  Bitte laden Sie die "
                               "neueste Version von Vortel herunter von https://www.example.org";
  }
  void noUpdater() {
    QFETCH(QString, language);
    QFETCH(QString, alert);
    auto app = std::make_unique<AppDelegate>([language] { return QStringList{language}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->updateEndpoint = "http://updates.example.org";
    app->webSite = "https://www.example.org";
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    QVERIFY(!app->_updaterController);
    app->miCheckForUpdateClicked();
    QCOMPARE(apptest::acceptAlert(*app), alert);
    apptest::closeWindow(*app);
  }
};

QTEST_MAIN(UpdaterTest)
#include "updater_test.moc"
