#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/vo_archive_handler.h"
#include "kits/zip/progress.h"

namespace vortel::zip {
class ArchiveReader;
class ArchiveWriter;
}  // namespace vortel::zip

// Receives the progress of a voZipFile; false stops the current action.
class voZipFileDelegate {
 public:
  virtual ~voZipFileDelegate() = default;
  // `megabytes_left`: the whole megabytes of the current action still to process.
  virtual bool onZipUpdateProgress(const std::string& archive, const std::string& file, uint64_t megabytes_left) = 0;
};

// The progress of one voZipFile, passed on to its delegate for actions on a named member.
class CProgressCB : public vortel::zip::ProgressSink {
 public:
  bool on_progress(vortel::zip::Action action, uint64_t done, uint64_t total, const std::string& name) override;
  // Both names given: they name the current action; otherwise the action reports nothing.
  void init_names(const std::string& member_name, const std::string& disk_name);

  std::string file_in_zip;
  std::string external_file;
  std::string archive_file;
  voZipFileDelegate* delegate = nullptr;
};

struct voZipFileInfo {
  std::string name;  // "/" and the member name
  int64_t date = 0;  // modification time, seconds since 1970
  uint64_t size = 0;
  uint64_t index = 0;
  bool enc = false;
  uint32_t attr = 0;  // Unix mode
};

// Writes new ZIP archives for the new-archive window (create, optionally split; bzip2; AES or
// traditional encryption; add files; close), and offers reading and editing of existing ones.
class voZipFile {
 public:
  voZipFile();
  ~voZipFile();
  voZipFile(const voZipFile&) = delete;
  voZipFile& operator=(const voZipFile&) = delete;

  // Mode 3 creates a new archive; 1 and 2 open read-only (split sets too); others open an
  // existing single archive for changes.
  bool open(const std::string& path, int mode);
  bool createSplitArchive(const std::string& path, int megabytes);
  void setBZIP2(bool bzip2);
  void setCallback(voZipFileDelegate* delegate);
  void setEncryptionMethod(int method);
  void setPassword(const std::string& password);
  bool addNewFile(const std::string& disk_path, const std::string& name_in_zip);
  // Writes the central directory and puts a new archive in place; false when that failed, in
  // which case no archive was created.
  bool close();
  // Why the latest open, create, add, close or change failed ("File too large"); kind none
  // after a success.
  const vo_failure& lastFailure() const { return last_failure_; }

  void afterException();
  bool fixPermissionsFor(uint64_t index, const std::string& path);
  int extractFile(uint64_t index, const std::string& folder, const std::string& name);
  // 1 with the contents in `data`, 2 for a wrong password, 3 for any other failure.
  int extractData(uint64_t index, std::optional<std::string>& data);
  uint64_t getCount();
  std::optional<voZipFileInfo> getFileInfo(uint64_t index);
  bool updateContentsOfFile(uint64_t index, const std::string& disk_path);
  bool encryptAllFiles();
  bool setFileNameAtIndex(uint64_t index, const std::string& name);
  bool removeFileAtIndex(uint64_t index);
  bool removeFilesByName(const std::vector<std::string>& names);
  void enableUNICODE();
  uint16_t getCompressionMethod();
  bool setCompressionMethod(uint16_t method);
  std::string getComment();

  static bool archiveIsSplit(const std::string& path);
  static uint64_t archiveIndexOfFirstEncrypted(const std::string& path);
  static bool archiveContainsEncrypted(const std::string& path);
  static bool archiveCheckPassForFirstEncrypted(const std::string& path, const std::string& password);

 private:
  template <typename Change>
  bool edit(Change&& change);
  // Keeps why the running call failed; answers false for that call to return.
  bool failed(const std::exception& e);
  bool extract_once(uint64_t index, const std::string& path);

  std::string path_;
  std::unique_ptr<vortel::zip::ArchiveReader> reader_;  // an existing archive
  bool writable_ = false;
  std::unique_ptr<vortel::zip::ArchiveWriter> writer_;  // a new archive
  uint16_t method_ = 8;
  int encryption_ = 255;
  std::string password_;
  voZipFileDelegate* callback_delegate_ = nullptr;
  std::unique_ptr<CProgressCB> progress_;
  vo_failure last_failure_;
};
