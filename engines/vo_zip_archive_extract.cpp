// Writing one member to its destination file: never through a link, never half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/safe_fs.h"
#include "common/utf.h"
#include "engines/engine_extract_support.h"
#include "engines/vo_zip_archive.h"
#include "engines/vo_zip_archive_links.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ErrorCode;
using vortel::zip::fail;

namespace {

// Reports a failed write by calling `failed` with errno, which throws.
template <typename Failed>
class AtomicFileOutput : public vortel::zip::OutputStream {
 public:
  AtomicFileOutput(vortel::fs::AtomicFile& file, Failed failed) : file_(file), failed_(failed) {}
  void write(const uint8_t* data, size_t size) override {
    if (!file_.write_all(data, size)) failed_(errno);
  }

 private:
  vortel::fs::AtomicFile& file_;
  Failed failed_;
};

std::string read_back(int fd, size_t size) {
  std::string text(size, '\0');
  if (::pread(fd, text.data(), size, 0) != static_cast<ssize_t>(size)) return {};
  return text;
}

}  // namespace

void vo_zip_archive::extract_once(uint64_t index, const std::string& destination) {
  const auto disk_failed = [](int error) { throw disk_failure{error}; };
  if (!zip) fail(ErrorCode::kNoSuchMember, "no archive open");
  const vortel::zip::Member& m = zip->member(index);
  if (m.is_folder) {
    // A folder has no data, but its local header is checked as a file's is: a broken one is
    // damage, not a folder.
    zip->data_offset(m);
    struct stat st {};
    if (::mkdir(destination.c_str(), 0777) != 0) {
      const int error = errno;
      if (!(::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) disk_failed(error);
    }
    return;
  }
  const uint32_t attributes = m.system_attributes();
  // A link member's text is read back first and may become a link put in place by rename, so
  // it goes through a temporary file rather than the final name.
  vortel::fs::AtomicFile file(destination, attributes != kZipLinkAttributes, m.uncompressed_size);
  if (!file.is_open()) disk_failed(errno);
  AtomicFileOutput out(file, disk_failed);
  zip->extract(index, password, out, action_callback.get());

  if (attributes == kZipLinkAttributes && m.uncompressed_size <= PATH_MAX) {
    const std::string target = read_back(file.fd(), static_cast<size_t>(m.uncompressed_size));
    // Without a given root, the root is known only when the destination ends with the member's
    // whole listed path; empty and "." components of the name are no folders to climb out of.
    const std::string listed = apply_path_rule("/" + m.name);
    const int depth = !extraction_root.empty() || ends_with(destination, listed)
                          ? vortel::extract::place_member(destination, listed, extraction_root).folder_depth
                          : 0;
    if (vortel::is_valid_utf8(target) && zip_link_target_stays_inside(target, depth)) {
      if (!zip_place_link(target, destination)) disk_failed(errno);
      return;  // the temporary file goes with `file`
    }
  }
  const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
  ::futimens(file.fd(), times);
  const mode_t mode = m.made_on_unix() ? (attributes & 0777) : 0666;
  if (!file.commit(mode)) disk_failed(errno);
}
