#include "app/voDragOutData.h"

#include <QPointer>

#include "app/platform/PrivateTempFolder.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

}  // namespace

voDragOutData::voDragOutData(std::function<QList<QUrl>()> extract, std::function<void()> undelivered)
    : extract_(std::move(extract)), undelivered_(std::move(undelivered)) {}

void voDragOutData::dropped() { dropped_ = true; }

QStringList voDragOutData::formats() const { return {kUriList}; }

bool voDragOutData::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant voDragOutData::retrieveData(const QString& mimeType, QMetaType) const {
  // Targets may look at the data while the drag passes over them; only a drop extracts. A
  // request made while the extraction runs (its progress sheet keeps the events flowing) gets
  // nothing rather than a second extraction.
  if (mimeType != kUriList || !dropped_ || extracting_) return QVariant();
  if (!uriList_) {
    // A target that stops waiting (an X drop target gives up after a few seconds, while a
    // prompt may wait for the user) ends the drag, and Qt deletes this data while the
    // extraction still runs: nothing of it may be touched after that.
    const QPointer<const voDragOutData> alive(this);
    const std::function<void()> undelivered = undelivered_;
    extracting_ = true;
    const QList<QUrl> urls = std::exchange(extract_, nullptr)();
    // Only this user may read the copies, as with copies for viewing.
    for (const QUrl& url : urls) PrivateTempFolder::makeOwnerOnly(url.toLocalFile());
    if (!alive) {
      if (undelivered && !urls.isEmpty()) undelivered();
      return QVariant();
    }
    extracting_ = false;
    QByteArray list;
    for (const QUrl& url : urls) list += url.toEncoded() + "\r\n";
    uriList_ = list;
  }
  return *uriList_;
}
