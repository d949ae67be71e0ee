#pragma once
#include <QString>

#include <cstdint>

// The program's own folder for temporary copies of archive entries: made at first use, once
// per run, readable by this user only (mode 0700), in the system's temporary folder ($TMPDIR,
// else /tmp) rather than the memory-backed runtime folder, which is too small for large
// entries. Removed with everything in it when the object goes. While the folder exists, a lock
// inside it tells other instances that it is in use; a folder whose lock nobody holds was left
// by an instance that was killed, and constructing this object removes such folders. GUI
// thread.
class PrivateTempFolder {
 public:
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  // The folder, made when needed (again when it has gone meanwhile); empty when it cannot be made.
  QString path();
  // A new folder of its own inside it, named `prefix` and a random part, mode 0700; empty when
  // it cannot be made.
  QString makeSubfolder(const QString& prefix);
  // The system's words for why path() or makeSubfolder() last failed ("No space left on
  // device"); empty after a success.
  QString error() const { return error_; }
  // Whether `path` is a folder made by makeSubfolder (it may have gone since).
  bool isSubfolder(const QString& path) const;
  // Removes a copy (a file, a link, or a folder with everything in it, links not followed) and,
  // when a subfolder made here held it, that subfolder once it is empty.
  void removeCopy(const QString& path);
  // Removes the folder and everything in it, links removed rather than followed.
  void remove();

  // Takes group's and others' permissions off `path` and, for a folder, everything below it;
  // links are neither followed nor changed. False when something could not be changed.
  static bool makeOwnerOnly(const QString& path);
  // The system's words for a full disk when the filesystem holding `folder` has fewer than
  // `bytes` free for this user, so that a copy that could not be written can say why; empty
  // otherwise.
  static QString shortOfSpace(const QString& folder, uint64_t bytes);
  // Removes this user's folders in the temporary folder that instances no longer running left
  // behind; answers how many went.
  static int removeAbandoned();
  // The system's temporary folder: $TMPDIR, else /tmp.
  static QString baseFolder();

 private:
  QString path_;
  int lock_ = -1;  // held open, and locked, while path_ is ours
  QString error_;
};
