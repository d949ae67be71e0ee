#pragma once
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/WindowOperation.h"
#include "engines/vo_archive_handler.h"

class voSuperFileList;
struct vo_extraction_plan;

// What an extraction reads, taken on the GUI thread before its worker starts.
struct ExtractionSource {
  std::shared_ptr<voSuperFileList> tree;
  vo_archive_handler* engine = nullptr;
  int kind = 0;          // engine kind
  QString archivePath;   // the open archive's file
};

// Extracting files of the open archive into a folder: for Extract, for viewing a file, and for
// a drop of dragged rows.
class ExtractionOperation : public WindowOperation {
 public:
  enum class Purpose { extract, view, drop };
  // The files of `names` into `folder`, paths kept relative to `base`.
  ExtractionOperation(AppDelegate& app, Purpose purpose, ExtractionSource source, QStringList names, QString folder,
                      QString base);
  ~ExtractionOperation() override;

  // One run of the plan for `names`; the run's result.
  bool extractFiles(const QStringList& names);
  // One file of the tree to `relative` below the folder; true also when skipped.
  bool extractFile(const QString& archivePath, const QString& relative);

  // Ended without success and without a failure of its own to report: Cancel, or a cancelled
  // password prompt (whose notice has been shown).
  bool stoppedByUser() const { return cancelled() || _extraction_stopped_for_password; }
  // For viewing: the copy is complete and may be opened.
  bool viewable() const { return viewable_; }
  // A copy for viewing or dragging is shown by the entry's name, not by its private path.
  QString shownPath(const QString& path) const override;

  // For a drop: the copies are made while the drag still runs, without the sheet and without
  // questions, which wait until release(). Any thread.
  void release();
  // Stops the work for good: questions waiting are declined. Any thread.
  void abandon();
  // Shows the sheet for the rest of the work, when it is still running. GUI thread.
  void revealProgress();

 protected:
  void work() override;
  void concluded() override;
  bool mayAsk() override;

 private:
  bool runExtraction(const vo_extraction_plan& plan);
  void view();

  Purpose purpose_;
  ExtractionSource source_;
  QStringList names_;
  QString folder_;
  QString base_;
  bool viewable_ = false;
  QString viewPath_;  // where a copy for viewing is made
  vo_failure failure_;  // the last failure of the last run
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool released_ = false;
  bool ended_ = false;         // the sheet can no longer be asked for
  bool sheetShown_ = false;
};
