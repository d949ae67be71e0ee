#pragma once
#include <QString>

#include <string>
#include <unordered_set>

#include "common/safe_fs.h"

// Where this instance writes down the hidden siblings that its writers make beside their
// destinations (a new archive, a replaced file), so that those a kill leaves behind can be
// removed by a later start: the program cannot search the whole disk for them. One small file
// per running instance in the system's temporary folder, made when first needed, locked while
// the instance runs, emptied whenever no sibling is left and removed when the object goes.
// Constructing the object removes what instances no longer running left, then takes over the
// writers' journal.
class HiddenFileJournal : public vortel::fs::HiddenSiblingJournal {
 public:
  HiddenFileJournal();
  ~HiddenFileJournal();
  HiddenFileJournal(const HiddenFileJournal&) = delete;
  HiddenFileJournal& operator=(const HiddenFileJournal&) = delete;

  void will_create(const std::string& full_path) override;
  void gone(const std::string& full_path) override;

  // For each journal of this user that no running instance holds: removes every sibling it lists
  // that is still there as our own regular file under a hidden sibling's name (or a split set's
  // hidden folder holding only our volumes), never following a link, then the journal. Answers
  // how many siblings went.
  static int removeAbandoned();

 private:
  bool open();

  QString path_;
  int fd_ = -1;  // open and locked while the journal is ours
  std::unordered_set<std::string> live_;
  bool written_ = false;  // the file holds names
};
