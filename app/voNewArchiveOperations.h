#pragma once
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Operation.h"
#include "app/voAddCollect.h"
#include "engines/voZipFile.h"

class AppDelegate;
class voNewArchive;
class voProgress;
struct vo_failure;

// The options and items of one creation, taken on the GUI thread before its worker starts.
struct voCreationJob {
  QString output;
  struct Entry {
    QString virtualPath;
    QString diskPath;  // empty for a folder, except an empty one that was added from disk
  };
  std::vector<Entry> entries;  // every folder after its contents
  bool sevenzip = false, split = false, extraCompression = false, encrypt = false, excludeMeta = false;
  int splitSize = 0;
  QString password;
};

// Collecting the items of one add request of the new-archive window. Hiding the window cancels
// it, which stops the walk. Once run() has returned, the result goes to the window on the GUI
// thread, tagged with the showing it was asked in.
class voCollectOperation : public Operation {
 public:
  voCollectOperation(voNewArchive& window, QStringList paths, QString folder, uint64_t showing);
  ~voCollectOperation() override;

 protected:
  void run() override;

 private:
  voNewArchive& window_;
  const QStringList paths_;
  const QString folder_;  // the virtual folder the items go into
  const uint64_t showing_;
  voAddResult result_;
};

// Writing the new archive of the new-archive window. It is the writers' listener: their progress
// goes to the window's sheet, merged and throttled on the way, and they stop when its cancel flag
// is set (by the sheet's Cancel or by a Stop and Quit). Once run() has returned, its outcome goes
// to the window on the GUI thread, tagged with the showing it was started in; it posts no alert
// of its own.
class voCreationOperation : public Operation, public voZipFileDelegate {
 public:
  voCreationOperation(AppDelegate& app, voNewArchive& window, voProgress& sheet, voCreationJob job, uint64_t showing,
                      std::chrono::milliseconds delay);
  ~voCreationOperation() override;

  // Hands one update to the sheet without waiting for it; true when the creation is to stop.
  // The operation's thread (or one thread standing in for it).
  bool doProgressCancellable(const QString& status, const QString& subStatus, int percent);
  bool onZipUpdateProgress(const std::string& archive, const std::string& file, uint64_t megabytes_left) override;
  QString getLocMsg(const QString& english) const;

 protected:
  void run() override;

 private:
  struct SheetHandOff;

  void doCreateArchive(const voCreationJob& job);
  // `cancelled`: the user stopped it, which is said without calling it an error.
  void onCreationError(const QString& text, bool cancelled = false);
  void postOutcome();

  AppDelegate& app_;
  voNewArchive& window_;
  voProgress& sheet_;
  voCreationJob job_;
  const uint64_t showing_;
  const std::chrono::milliseconds delay_;  // before the writing starts
  struct Outcome {
    bool succeeded = false;
    QString text;  // why not
    bool cancelled = false;
  } outcome_;
  // Shared with the updates posted to the sheet, which may run after the operation has gone.
  const std::shared_ptr<SheetHandOff> handOff_;
};
