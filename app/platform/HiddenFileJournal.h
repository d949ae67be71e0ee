#pragma once
#include <QString>

#include <functional>
#include <string>
#include <unordered_set>

#include "common/safe_fs.h"

// Where this instance writes down the hidden siblings that its writers make beside their
// destinations (a new archive, a replaced file), so that those a kill leaves behind can be
// removed by a later start: the program cannot search the whole disk for them. One small file
// per running instance in the system's temporary folder, made when first needed, locked while
// the instance runs, emptied whenever no sibling is left and removed when the object goes.
// Constructing the object takes over the writers' journal; removeAbandoned() clears what
// instances no longer running left.
class HiddenFileJournal : public vortel::fs::HiddenSiblingJournal {
 public:
  HiddenFileJournal();
  ~HiddenFileJournal();
  HiddenFileJournal(const HiddenFileJournal&) = delete;
  HiddenFileJournal& operator=(const HiddenFileJournal&) = delete;

  void will_create(const std::string& full_path) override;
  void gone(const std::string& full_path) override;

  // Removes a hidden folder that a writer left beside its destination; true when it went. Only
  // the writer that made the folder knows what it may hold and what to put back from it.
  using FolderRemover = std::function<bool(const std::string& folder)>;

  // For each journal of this user that no running instance holds: removes every sibling it lists
  // that is still there as our own regular file under a hidden sibling's name, never following a
  // link, hands each listed hidden folder of ours to `removeFolder`, then removes the journal.
  // Answers how many siblings went.
  static int removeAbandoned(const FolderRemover& removeFolder);

 private:
  bool open();

  QString path_;
  int fd_ = -1;  // open and locked while the journal is ours
  std::unordered_set<std::string> live_;
  bool written_ = false;  // the file holds names
};
