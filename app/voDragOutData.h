#pragma once
#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <optional>

// What the program does for one drag of rows of the main table. Each runs on the GUI thread.
struct voDragOutActions {
  // Where the copies begun when the drag started will appear, each only once whole.
  QList<QUrl> plannedUrls;
  // Waits for those copies and answers them; none when there are none to give (stopped by the
  // user, failed, the archive has gone, or `requester` went meanwhile: the target gave up).
  std::function<QList<QUrl>(const QObject* requester)> finishCopies;
  // The copies will not be delivered: stops making them and removes them. `targetGaveUp`: a drop
  // target gave up before they were ready, which the user is told.
  std::function<void(bool targetGaveUp)> dropCopies;
  // Direct saving, when the window system offers it: the file name suggested to the target,
  // what the target wrote as the place to save at, and the start of an extraction into `folder`
  // (false when none can start).
  QString suggestedName;
  std::function<QByteArray()> directSaveDestination;
  std::function<bool(const QString& folder)> saveInto;
};

// What a drag of rows of the main table offers: a list of files (text/uri-list) that are copied
// into the private folder from the start of the drag, and, where the window system has it,
// direct saving (XdndDirectSave0), with which the drop target names a folder and the rows are
// extracted there after the drop. While the pointer moves, the list names the places where the
// copies will appear, for targets that look at it to decide whether to accept; at the drop the
// answer waits until the copies are there, whole. The copies never outlive the drag unless a
// target received them.
class voDragOutData : public QMimeData {
  Q_OBJECT
 public:
  explicit voDragOutData(voDragOutActions actions);
  ~voDragOutData() override;

  // The name a target that saves directly is offered; empty without direct saving.
  QString suggestedName() const { return actions_.directSaveDestination ? actions_.suggestedName : QString(); }

  // The drag has ended with a drop: from now on a request for the files hands them over.
  void dropped();
  // The drag has ended without a drop: the copies go.
  void notDropped();

  // The folder that the URI a target gave for direct saving names: a local file: URI of a name
  // in a folder that exists; empty for anything else.
  static QString directSaveFolder(const QByteArray& uri);

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  QVariant uriList() const;
  static QByteArray encoded(const QList<QUrl>& urls);
  QByteArray directSave() const;

  voDragOutActions actions_;
  mutable std::optional<QByteArray> uriList_;  // once handed over
  mutable bool waiting_ = false;               // for the copies, inside a request
  mutable bool saved_ = false;                 // a target took direct saving
  mutable bool settled_ = false;               // the copies were handed over or dropped
  bool dropped_ = false;
};
