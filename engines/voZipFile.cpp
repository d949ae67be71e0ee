/*
 * Adapts the zip kit to the application's ZIP engine. An object holds either a writer for a new
 * archive (made by open mode 3 or createSplitArchive, filled by addNewFile, finished by close) or
 * a reader for an existing one. Changes to an existing archive run through edit, which builds an
 * editor over the reader, commits it and reopens the reader. Kit exceptions are caught at each
 * public call and turned into last_failure_ or a status number; progress flows through a
 * CProgressCB to the delegate.
 */
#include "engines/voZipFile.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <new>
#include <unordered_map>

#include "common/safe_fs.h"
#include "common/secure.h"
#include "common/utf.h"
#include "engines/failure_reasons.h"
#include "engines/vo_zip_archive_links.h"
#include "engines/zip_failure.h"
#include "kits/zip/archive_editor.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/archive_writer.h"
#include "kits/zip/encode_streams.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ArchiveEditor;
using vortel::zip::ArchiveOutput;
using vortel::zip::ArchiveReader;
using vortel::zip::ArchiveWriter;
using vortel::zip::ErrorCode;
using vortel::zip::NewMemberOptions;
using vortel::zip::ReadOptions;
using vortel::zip::ZipError;

namespace {

constexpr uint64_t kMemoryLimit = 1ull << 31;

// Feeds the kit's decoded bytes into an AtomicFile; a short write becomes a kIo zip failure naming
// the file's final path.
class FileOutput : public vortel::zip::OutputStream {
 public:
  explicit FileOutput(vortel::fs::AtomicFile& file) : file_(file) {}
  void write(const uint8_t* data, size_t size) override {
    if (!file_.write_all(data, size)) vortel::zip::fail(ErrorCode::kIo, file_.final_path());
  }

 private:
  vortel::fs::AtomicFile& file_;
};

// Reads exactly `size` bytes in one read; an open failure or a shorter read gives an empty string.
// O_NOFOLLOW refuses to open a link at the path itself.
std::string read_text(const std::string& path, size_t size) {
  std::string text(size, '\0');
  const vortel::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  const bool ok = ::read(fd.get(), text.data(), size) == static_cast<ssize_t>(size);
  return ok ? text : std::string();
}

}  // namespace

bool CProgressCB::on_progress(vortel::zip::Action, uint64_t done, uint64_t total, const std::string&) {
  // Unnamed actions and folder members (names ending in "/") report nothing and never stop the
  // kit.
  if (file_in_zip.empty() || file_in_zip.back() == '/' || delegate == nullptr) return true;
  // Whole mebibytes left: a total of 5 MiB with 1.5 MiB done leaves 3.5 MiB, reported as 3.
  const auto megabytes = static_cast<int32_t>((total - done) >> 20);
  return delegate->onZipUpdateProgress(archive_file, file_in_zip, static_cast<uint64_t>(static_cast<int64_t>(megabytes)));
}

void CProgressCB::init_names(const std::string& member_name, const std::string& disk_name) {
  // A half-named action is treated like an unnamed one, so on_progress stays silent for it.
  if (!member_name.empty() && !disk_name.empty()) {
    file_in_zip = member_name;
    external_file = disk_name;
  } else {
    file_in_zip.clear();
    external_file.clear();
  }
}

voZipFile::voZipFile() = default;

voZipFile::~voZipFile() { vortel::secure_wipe(password_); }

// ZipErrors keep their kit meaning, bad_alloc becomes ENOMEM, and anything else keeps its what()
// text as an io detail.
bool voZipFile::failed(const std::exception& e) {
  if (const auto* zip = dynamic_cast<const ZipError*>(&e)) {
    last_failure_ = zip_failure_of(*zip);
  } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
    last_failure_ = {vo_failure_kind::io, vortel::reason::from_errno(ENOMEM)};
  } else {
    last_failure_ = {vo_failure_kind::io, e.what()};
  }
  return false;
}

bool voZipFile::open(const std::string& path, int mode) {
  // Drops any reader or writer from an earlier open, so one object never holds both.
  afterException();
  last_failure_ = {};
  path_ = path;
  try {
    if (mode == 3) {
      writer_ = std::make_unique<ArchiveWriter>(std::make_unique<ArchiveOutput>(path));
    } else {
      // Modes 1 and 2 read only; any mode other than 3 opens in update mode and allows the edit
      // methods.
      writable_ = mode != 1 && mode != 2;
      reader_ = std::make_unique<ArchiveReader>(
          path, ReadOptions{writable_ ? ReadOptions::Mode::kUpdate : ReadOptions::Mode::kRead, false});
    }
  } catch (const std::exception& e) {
    // A half-made reader or writer is not kept after a failed open.
    afterException();
    return failed(e);
  }
  if (progress_) progress_->archive_file = path_;
  return true;
}

bool voZipFile::createSplitArchive(const std::string& path, int megabytes) {
  afterException();
  last_failure_ = {};
  path_ = path;
  try {
    // Zero or negative sizes fail as an invalid argument through the same catch as kit errors.
    if (megabytes <= 0) vortel::zip::fail(ErrorCode::kInvalidArgument, "volume size");
    // In 64 bits: 2048 MB and more must not wrap.
    const uint64_t volume_size = static_cast<uint64_t>(megabytes) * 1048576u;
    writer_ = std::make_unique<ArchiveWriter>(std::make_unique<ArchiveOutput>(path, volume_size));
  } catch (const std::exception& e) {
    syslog(LOG_ERR, "EXCEPTION %s", e.what());
    afterException();
    return failed(e);
  }
  if (progress_) progress_->archive_file = path_;
  return true;
}

void voZipFile::setBZIP2(bool bzip2) {
  // False leaves the current method as it is rather than resetting it.
  if (bzip2) method_ = vortel::zip::kMethodBzip2;
}

void voZipFile::setCallback(voZipFileDelegate* delegate) {
  callback_delegate_ = delegate;
  progress_ = std::make_unique<CProgressCB>();
  progress_->delegate = delegate;
  progress_->archive_file = path_;
}

// Only 1 to 3 are kept; any other number becomes 0, which is passed on to encryption_by_number as
// it is.
void voZipFile::setEncryptionMethod(int method) { encryption_ = method >= 1 && method <= 3 ? method : 0; }

void voZipFile::setPassword(const std::string& password) {
  vortel::secure_wipe(password_);
  password_ = password;
}

template <typename Change>
bool voZipFile::edit(Change&& change) {
  last_failure_ = {};
  // Editing needs an archive opened in update mode; a new archive or a read-only one answers
  // EROFS.
  if (!reader_ || !writable_) {
    last_failure_ = {vo_failure_kind::io, vortel::reason::from_errno(EROFS)};
    return false;
  }
  try {
    ArchiveEditor editor(*reader_);
    change(editor);
    editor.commit(progress_.get());
    // Reopened after the commit so that later indices and counts describe the rewritten archive;
    // on failure the previous reader stays.
    reader_ = std::make_unique<ArchiveReader>(path_, ReadOptions{ReadOptions::Mode::kUpdate, false});
    return true;
  } catch (const std::exception& e) {
    return failed(e);
  }
}

bool voZipFile::addNewFile(const std::string& disk_path, const std::string& name_in_zip) {
  NewMemberOptions options;
  options.method = method_;
  options.encryption = vortel::zip::encryption_by_number(encryption_, password_);
  if (progress_) progress_->init_names(name_in_zip, disk_path);
  // With a writer, the member is appended to the new archive; otherwise it goes through edit.
  if (writer_) {
    last_failure_ = {};
    try {
      writer_->add_file(disk_path, name_in_zip, options, progress_.get());
      return true;
    } catch (const std::exception& e) {
      return failed(e);
    }
  }
  return edit([&](ArchiveEditor& editor) { editor.add(disk_path, name_in_zip, options); });
}

bool voZipFile::close() {
  bool ok = true;
  if (writer_) {
    last_failure_ = {};
    try {
      if (progress_) progress_->init_names("", "");
      writer_->finish(ArchiveOutput::new_file_mode(), progress_.get());
      syslog(LOG_INFO, "FINAL ARCHIVE %s", path_.c_str());
    } catch (const std::exception& e) {
      syslog(LOG_ERR, "Error on voZipFile::close");
      ok = failed(e);
    }
  }
  // Both are dropped whatever happened, so a failed close still leaves the object unopened; with
  // only a reader open, the answer is true.
  writer_.reset();
  reader_.reset();
  return ok;
}

void voZipFile::afterException() {
  writer_.reset();
  reader_.reset();
  writable_ = false;
}

bool voZipFile::fixPermissionsFor(uint64_t index, const std::string& path) {
  // False without a reader or when the member can't be read; members that are not links need
  // nothing and answer true.
  if (!reader_) return false;
  try {
    if (reader_->member(index).system_attributes() != kZipLinkAttributes) return true;
  } catch (const std::exception&) {
    return false;
  }
  struct stat st {};
  // A link member was extracted as a regular file holding its target; anything else at the path,
  // or text longer than PATH_MAX, is left alone.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > PATH_MAX) return true;
  const std::string target = read_text(path, static_cast<size_t>(st.st_size));
  // The link may point only inside the folder it is extracted into.
  if (vortel::is_valid_utf8(target) && zip_link_target_stays_inside(target, 0)) return zip_place_link(target, path);
  // A target that is not UTF-8 or leads outside stays as a plain file holding the text.
  return true;
}

bool voZipFile::extract_once(uint64_t index, const std::string& path) {
  try {
    // Any failure before commit, including a kit exception, answers false with nothing committed.
    vortel::fs::AtomicFile file(path);
    if (!file.is_open()) return false;
    FileOutput out(file);
    const auto& m = reader_->member(index);
    // Extraction reports no named action, so the delegate hears nothing from it.
    if (progress_) progress_->init_names("", "");
    reader_->extract(index, password_, out, progress_.get());
    const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
    ::futimens(file.fd(), times);
    // Unix-made members keep their permission bits (0100755 gives 0755); others get 0666.
    return file.commit(m.made_on_unix() ? (m.system_attributes() & 0777) : 0666);
  } catch (const std::exception&) {
    return false;
  }
}

int voZipFile::extractFile(uint64_t index, const std::string& folder, const std::string& name) {
  // 3 means no archive is open; otherwise the answer is 1 for success and 0 for failure, also when
  // the link fix-up fails.
  if (!reader_) return 3;
  // "/tmp" and "a.txt" give "/tmp/a.txt"; a trailing "/" on the folder is not doubled.
  const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
  for (;;) {
    if (extract_once(index, path)) return fixPermissionsFor(index, path) ? 1 : 0;
    if (method_ == vortel::zip::kMethodBzip2) return 0;
    syslog(LOG_INFO, "trying bz2");
    method_ = vortel::zip::kMethodBzip2;
  }
}

int voZipFile::extractData(uint64_t index, std::optional<std::string>& data) {
  // Cleared first, so a failure never leaves earlier contents in `data`.
  data.reset();
  if (!reader_) return 3;
  try {
    data = reader_->read_to_memory(index, password_, kMemoryLimit);
    return 1;
  } catch (const ZipError& e) {
    return e.code() == ErrorCode::kWrongPassword ? 2 : 3;
  } catch (const std::exception&) {
    return 3;
  }
}

uint64_t voZipFile::getCount() { return reader_ ? reader_->size() : 0; }

std::optional<voZipFileInfo> voZipFile::getFileInfo(uint64_t index) {
  if (!reader_ || index >= reader_->size()) return std::nullopt;
  const auto& m = reader_->member(index);
  voZipFileInfo info;
  info.name = "/" + m.name;
  // The leading "/" is added before collapsing, so the names "/x" and "a//b" become "/x" and
  // "/a/b".
  for (size_t at; (at = info.name.find("//")) != std::string::npos;) info.name.erase(at, 1);
  info.date = m.mtime;
  info.size = m.uncompressed_size;
  info.index = index;
  info.enc = m.encrypted();
  info.attr = m.system_attributes();
  return info;
}

bool voZipFile::updateContentsOfFile(uint64_t index, const std::string& disk_path) {
  NewMemberOptions options;
  options.method = method_;
  options.encryption = vortel::zip::encryption_by_number(encryption_, password_);
  return edit([&](ArchiveEditor& editor) { editor.replace(index, disk_path, options); });
}

bool voZipFile::encryptAllFiles() {
  if (password_.empty()) return false;
  const auto settings = vortel::zip::encryption_by_number(encryption_, password_);
  return edit([&](ArchiveEditor& editor) { editor.encrypt_all(password_, settings); });
}

bool voZipFile::setFileNameAtIndex(uint64_t index, const std::string& name) {
  return edit([&](ArchiveEditor& editor) { editor.rename(index, name); });
}

bool voZipFile::removeFileAtIndex(uint64_t index) {
  return edit([&](ArchiveEditor& editor) { editor.remove(index); });
}

bool voZipFile::removeFilesByName(const std::vector<std::string>& names) {
  return edit([&](ArchiveEditor& editor) {
    // emplace keeps the first member of each name, so a duplicated name removes only the earliest
    // listed one.
    std::unordered_map<std::string, uint64_t> by_name;
    for (const auto& m : reader_->members()) by_name.emplace(m.name, m.index);
    for (const auto& name : names) {
      const auto it = by_name.find(name);
      // An unknown name ends the change before commit, so none of the names is removed.
      if (it == by_name.end()) vortel::zip::fail(ErrorCode::kNoSuchMember, name);
      editor.remove(it->second);
    }
  });
}

// Names are always read as UTF-8 where the archive allows it; nothing to switch on.
void voZipFile::enableUNICODE() {}

uint16_t voZipFile::getCompressionMethod() { return method_; }

bool voZipFile::setCompressionMethod(uint16_t method) {
  // Only methods the kit can write are accepted; otherwise the current method stays.
  if (!vortel::zip::can_encode(method)) return false;
  method_ = method;
  return true;
}

std::string voZipFile::getComment() { return reader_ ? reader_->comment() : std::string(); }

bool voZipFile::archiveIsSplit(const std::string& path) {
  try {
    return ArchiveReader(path).is_split();
  } catch (const std::exception&) {
    return false;
  }
}

uint64_t voZipFile::archiveIndexOfFirstEncrypted(const std::string& path) {
  try {
    const ArchiveReader reader(path);
    for (const auto& m : reader.members()) {
      if (m.encrypted()) return m.index;
    }
  } catch (const std::exception&) {
  }
  // All ones: no encrypted member, or the archive could not be read.
  return ~uint64_t{0};
}

bool voZipFile::archiveContainsEncrypted(const std::string& path) {
  return archiveIndexOfFirstEncrypted(path) != ~uint64_t{0};
}

bool voZipFile::archiveCheckPassForFirstEncrypted(const std::string& path, const std::string& password) {
  const uint64_t index = archiveIndexOfFirstEncrypted(path);
  // An archive with nothing encrypted has no password that fits.
  if (index == ~uint64_t{0}) return false;
  try {
    return ArchiveReader(path).password_fits(index, password);
  } catch (const std::exception&) {
    return false;
  }
}
