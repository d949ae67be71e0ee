#pragma once
#include <QString>

// The program's own folder for temporary copies of archive entries: made at first use, once
// per run, readable by this user only (mode 0700), under $XDG_RUNTIME_DIR when that is set and
// under the system's temporary folder otherwise. Removed with everything in it when the object
// goes. GUI thread.
class PrivateTempFolder {
 public:
  PrivateTempFolder() = default;
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  // The folder, made when needed (again when it has gone meanwhile); empty when it cannot be made.
  QString path();
  // A new folder of its own inside it, named `prefix` and a random part, mode 0700; empty when
  // it cannot be made.
  QString makeSubfolder(const QString& prefix);
  // Whether `path` is a folder made by makeSubfolder (it may have gone since).
  bool isSubfolder(const QString& path) const;
  // Removes a copy (a file, a link, or a folder with everything in it, links not followed) and,
  // when a subfolder made here held it, that subfolder once it is empty.
  void removeCopy(const QString& path);
  // Removes the folder and everything in it, links removed rather than followed.
  void remove();

 private:
  QString path_;
};
