#include "app/voDragOutData.h"

#include <sys/stat.h>

#include <QPointer>
#include <QSysInfo>

#include "app/platform/DirectSave.h"
#include "app/platform/NativePath.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kDirectSave = QString::fromLatin1(DirectSave::kType);

// The answers of direct saving: saved there, failed (the target may try another type), error.
const QByteArray kSaved("S"), kFailed("F"), kError("E");

}  // namespace

voDragOutData::voDragOutData(voDragOutActions actions) : actions_(std::move(actions)) {}

voDragOutData::~voDragOutData() {
  // A request still waiting for the copies finds this data gone and settles them itself.
  if (waiting_ || settled_) return;
  settled_ = true;
  // Dropped, yet nothing was asked for or handed over: the target gave up.
  if (actions_.dropCopies) actions_.dropCopies(dropped_);
}

void voDragOutData::dropped() { dropped_ = true; }

void voDragOutData::notDropped() {
  if (settled_ || waiting_) return;
  settled_ = true;
  if (actions_.dropCopies) actions_.dropCopies(false);
}

QString voDragOutData::directSaveFolder(const QByteArray& uri) {
  QByteArray text = uri;
  // Some targets end the value with a terminating zero or a line break.
  while (!text.isEmpty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.chop(1);
  if (text.isEmpty() || text.contains('\0')) return {};
  const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file") || url.hasQuery() || url.hasFragment() ||
      !url.userInfo().isEmpty() || url.port() != -1) {
    return {};
  }
  // Only this machine's files: no host, or one that names this machine.
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
      host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
    return {};
  }
  // The name's bytes, as the target wrote them: decoding them as UTF-8 would lose the others.
  const QString path = native::fromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  if (!path.startsWith('/') || path.contains(QChar(0))) return {};
  const QStringList parts = path.split('/');
  // "." and ".." could name another folder than the one the user sees; the name must be there.
  for (const QString& part : parts) {
    if (part == QLatin1String(".") || part == QLatin1String("..")) return {};
  }
  if (parts.last().isEmpty()) return {};
  const int slash = path.lastIndexOf('/');
  const QString folder = slash == 0 ? QString("/") : path.left(slash);
  struct stat st {};
  if (::stat(native::toBytes(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

QStringList voDragOutData::formats() const {
  if (actions_.directSaveDestination) return {kDirectSave, kUriList};
  return {kUriList};
}

bool voDragOutData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant voDragOutData::retrieveData(const QString& mimeType, QMetaType) const {
  if (mimeType == kUriList) return uriList();
  if (mimeType == kDirectSave && actions_.directSaveDestination) return directSave();
  return QVariant();
}

QByteArray voDragOutData::directSave() const {
  // Asked for after the drop only; the target has written its place by then.
  if (!dropped_ || waiting_) return {};
  if (saved_) return kSaved;
  if (settled_) return kFailed;
  // The target's value is outside input: it only chooses the folder, never the names.
  const QString folder = directSaveFolder(actions_.directSaveDestination());
  if (folder.isEmpty()) return kFailed;
  if (!actions_.saveInto || !actions_.saveInto(folder)) return kError;
  saved_ = settled_ = true;
  return kSaved;
}

QByteArray voDragOutData::encoded(const QList<QUrl>& urls) {
  QByteArray list;
  for (const QUrl& url : urls) list += url.toEncoded() + "\r\n";
  return list;
}

QVariant voDragOutData::uriList() const {
  // A request made while waiting for the copies (the sheet keeps the events flowing) gets
  // nothing rather than a second wait.
  if (waiting_ || saved_) return QVariant();
  // Targets may look at the data while the drag passes over them: the places, not yet the files.
  if (!dropped_) {
    if (settled_ || actions_.plannedUrls.isEmpty()) return QVariant();
    return encoded(actions_.plannedUrls);
  }
  if (!uriList_) {
    if (settled_ || !actions_.finishCopies) return QVariant();
    // A target that stops waiting (an X drop target gives up after a few seconds, while a
    // prompt may wait for the user) ends the drag, and Qt deletes this data while the copies
    // are still being made: nothing of it may be touched after that.
    const QPointer<const voDragOutData> alive(this);
    const auto finishCopies = actions_.finishCopies;
    waiting_ = true;
    // The copies keep the archive's modes, as extracted files do: the private folder above
    // them keeps them from other users until a target has taken them.
    const QList<QUrl> urls = finishCopies(this);
    if (!alive) return QVariant();
    waiting_ = false;
    settled_ = true;
    uriList_ = encoded(urls);
  }
  if (uriList_->isEmpty()) return QVariant();
  return *uriList_;
}
