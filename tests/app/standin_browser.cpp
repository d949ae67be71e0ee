// Not a test: a stand-in web browser for screenshots under Xvfb. Registered as the desktop's
// handler of HTML pages through a temporary XDG folder, it shows the page it is given (a path or
// a file:// address, with its anchor) in a window titled "vortel-test-browser".
#include <QApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString given = QString::fromLocal8Bit(argv[1]);
  const QUrl page = given.startsWith("file:") ? QUrl(given) : QUrl::fromLocalFile(QFileInfo(given).absoluteFilePath());
  QTextBrowser browser;
  browser.setWindowTitle("vortel-test-browser " + page.fileName());
  browser.resize(760, 620);
  browser.move(480, 120);
  browser.setSource(page);
  browser.show();
  return app.exec();
}
