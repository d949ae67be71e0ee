// A window of another program that takes drops of files, for checking drags out of Vortel under
// Xvfb: it prints each dropped item with everything below it ("path: contents", or the size
// of a large file) and ends.
// vortel-drop-target X Y [seconds] [--direct-save FOLDER]
//   window at X,Y; prints "over" when a drag it takes enters; ends with status 1 when nothing
//   comes. With --direct-save it asks the source
//   to save into FOLDER (XdndDirectSave0) when the drag offers that, as file managers do, and
//   prints the source's answer ("direct save S").
#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void print(const QString& line) {
  std::fputs(qPrintable(line + "\n"), stdout);
  std::fflush(stdout);
}

QString contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString("(unreadable)");
  if (file.size() > 4096) return QString("%1 bytes").arg(file.size());
  return QString::fromUtf8(file.readAll()).trimmed();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, false, strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// The direct-save steps of a file manager: read the suggested name from the source window,
// write the destination's URI in its place, then ask for the XdndDirectSave0 data.
QByteArray directSave(const QMimeData* data, const QString& folder) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  xcb_connection_t* c = x11->connection();
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "XdndSelection")), nullptr);
  const xcb_window_t source = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(owner);
  const xcb_atom_t property = atom(c, "XdndDirectSave0");
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, false, source, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  const QString name = reply ? QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                                 xcb_get_property_value_length(reply))
                             : QString();
  std::free(reply);
  print("suggested " + name);
  const QByteArray uri = QUrl::fromLocalFile(folder + "/" + name).toEncoded();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, property, atom(c, "text/plain"), 8, uri.size(),
                      uri.constData());
  xcb_flush(c);
  return data->data("XdndDirectSave0");
}

class DropTarget : public QLabel {
 public:
  explicit DropTarget(QString saveFolder) : QLabel("Drop here"), saveFolder_(std::move(saveFolder)) {
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setWindowTitle("vortel-drop-target");
    setStyleSheet("background: #dde8f0; font-size: 18px;");
  }

 protected:
  // "over" tells a script that the source has been answered, so a release now is a drop here.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat("XdndDirectSave0")) {
      event->acceptProposedAction();
      print("over");
    }
  }
  void dropEvent(QDropEvent* event) override {
    event->acceptProposedAction();
    if (!saveFolder_.isEmpty() && event->mimeData()->hasFormat("XdndDirectSave0")) {
      const QByteArray answer = directSave(event->mimeData(), saveFolder_);
      print("direct save " + QString::fromLatin1(answer));
      if (answer == "S") {
        setText("Saving into:\n" + saveFolder_);
        QTimer::singleShot(3000, qApp, &QApplication::quit);
        return;
      }
    }
    const QList<QUrl> urls = event->mimeData()->urls();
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

 private:
  QString saveFolder_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QStringList args = application.arguments().mid(1);
  QString saveFolder;
  if (const int at = args.indexOf("--direct-save"); at >= 0 && at + 1 < args.size()) {
    saveFolder = args.at(at + 1);
    args.remove(at, 2);
  }
  DropTarget target(saveFolder);
  target.setGeometry(args.size() > 1 ? args[0].toInt() : 0, args.size() > 1 ? args[1].toInt() : 0, 320, 260);
  target.show();
  QTimer::singleShot((args.size() > 2 ? args[2].toInt() : 60) * 1000, &application, [] {
    print("nothing dropped");
    QApplication::exit(1);
  });
  return QApplication::exec();
}
