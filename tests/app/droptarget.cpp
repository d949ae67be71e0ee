// A window of another program that takes drops of files, for checking drags out of Vortel under
// Xvfb: it prints each dropped item with everything below it ("path: contents") and ends.
// vortel-drop-target X Y [seconds]   (window at X,Y; ends with status 1 when nothing comes)
#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString& line) {
  std::fputs(qPrintable(line + "\n"), stdout);
  std::fflush(stdout);
}

QString contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString("(unreadable)");
}

class DropTarget : public QLabel {
 public:
  DropTarget() : QLabel("Drop here") {
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setWindowTitle("vortel-drop-target");
    setStyleSheet("background: #dde8f0; font-size: 18px;");
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    print(QString("dropped %1").arg(urls.size()));
    QStringList shown;
    for (const QUrl& url : urls) {
      const QString path = url.toLocalFile();
      const QFileInfo info(path);
      shown << info.fileName();
      if (!info.isDir()) {
        print(QString("%1: %2").arg(path, contents(path)));
        continue;
      }
      print(path + "/");
      QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
      QStringList below;
      while (it.hasNext()) below << it.next();
      below.sort();
      for (const QString& file : below) print(QString("%1: %2").arg(file, contents(file)));
    }
    setText("Dropped:\n" + shown.join("\n"));
    QTimer::singleShot(3000, qApp, &QApplication::quit);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  DropTarget target;
  target.setGeometry(argc > 2 ? QString(argv[1]).toInt() : 0, argc > 2 ? QString(argv[2]).toInt() : 0, 320, 260);
  target.show();
  QTimer::singleShot((argc > 3 ? QString(argv[3]).toInt() : 60) * 1000, &application, [] {
    print("nothing dropped");
    QApplication::exit(1);
  });
  return QApplication::exec();
}
