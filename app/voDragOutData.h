#pragma once
#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <optional>

// What a drag of rows of the main table offers: a list of files (text/uri-list) that do not
// exist yet. They are extracted when a drop target asks for them after the drop, once however
// often it asks; a drag that ends without a drop never extracts anything.
class voDragOutData : public QMimeData {
  Q_OBJECT
 public:
  // `extract` writes the dragged entries and answers the files and folders written, which are
  // then made readable by this user only; `undelivered` is told when some were written but the
  // drag had ended meanwhile, so that no target received them.
  explicit voDragOutData(std::function<QList<QUrl>()> extract, std::function<void()> undelivered = {});

  // The drag has ended with a drop: from now on a request for the files extracts them.
  void dropped();

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  mutable std::function<QList<QUrl>()> extract_;
  std::function<void()> undelivered_;
  mutable std::optional<QByteArray> uriList_;  // once extracted
  mutable bool extracting_ = false;
  bool dropped_ = false;
};
