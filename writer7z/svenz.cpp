#include "writer7z/svenz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secure.h"
#include "common/utf.h"
#include "writer7z/svenz_writer.h"

struct svenz_queued_file {
  std::string local_path;
  std::string archive_path;
};

struct svenz_context {
  std::string path;
  std::vector<svenz_queued_file> files;
  uint64_t options = 0;
  bool has_password = false;
  std::string password;  // wiped when the context goes

  ~svenz_context() { vortel::secure_wipe(password); }
};

namespace {

// Why `text` is not UTF-8: "invalid utf-8 sequence of N bytes from index I", or "incomplete
// utf-8 byte sequence from index I" when it ends inside a sequence; I counts the valid bytes
// before the fault. Nothing when the text is valid.
std::optional<std::string> utf8_fault(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    const auto invalid = [&](size_t length) {
      return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
    };
    if (width == 0) return invalid(1);
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= text.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const uint8_t c = byte(i + k);
      const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

// A descriptor closed when it goes out of scope.
struct svenz_fd {
  int fd = -1;
  ~svenz_fd() {
    if (fd >= 0) ::close(fd);
  }
};

void report_not_regular(const std::string& path) {
  std::fprintf(stderr, "Error: Not a regular file or folder - '%s'\n", path.c_str());
}

// Adds one queued file or folder. Only regular files are read; the descriptor is opened without
// blocking (a FIFO swapped in since it was queued must not hang the write) and its own metadata
// decides what it is, so nothing can change between the check and the use.
bool push_queued(svenz_writer& writer, const svenz_queued_file& file, svenz_progress_fn fn, void* user_data) {
  svenz_fd in;
  in.fd = ::open(file.local_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in.fd < 0) return false;
  struct statx st {};
  if (::statx(in.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
  svenz_entry entry = svenz_entry_from_stat(st, file.archive_path);
  if (S_ISDIR(st.stx_mode)) return !writer.push_entry(std::move(entry), -1, 0, {});
  if (!S_ISREG(st.stx_mode)) {
    report_not_regular(file.local_path);
    return false;
  }
  const int flags = ::fcntl(in.fd, F_GETFL);
  if (flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  const svenz_chunk_progress bridge = [fn, user_data](uint64_t done, uint64_t total, const std::string& name) {
    return fn(done, total, name.c_str(), user_data);
  };
  return !writer.push_entry(std::move(entry), in.fd, st.stx_size, bridge);
}

}  // namespace

extern "C" svenz_context* svenz_create(const char* path, uint64_t options, const char* password) {
  if (path == nullptr || utf8_fault(path)) return nullptr;
  auto* ctx = new svenz_context;
  ctx->path = path;
  ctx->options = options;
  if (password != nullptr) {
    ctx->has_password = true;
    ctx->password = password;
  }
  return ctx;
}

extern "C" int32_t svenz_add_file(svenz_context* ctx, const char* local_path, const char* archive_path) {
  if (ctx == nullptr || local_path == nullptr || archive_path == nullptr) return -1;
  const auto local_fault = utf8_fault(local_path);
  const auto archive_fault = utf8_fault(archive_path);
  if (local_fault) {
    std::fprintf(stderr, "Error: Invalid UTF-8 in local_path: %s\n", local_fault->c_str());
    return -1;
  }
  if (archive_fault) {
    std::fprintf(stderr, "Error: Invalid UTF-8 in archive_path: %s\n", archive_fault->c_str());
    return -1;
  }
  struct stat st {};
  if (::stat(local_path, &st) != 0) {
    std::fprintf(stderr, "Error: File not found - '%s'\n", local_path);
    return -2;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    report_not_regular(local_path);
    return -1;
  }
  ctx->files.push_back({local_path, archive_path});
  return 0;
}

extern "C" int32_t svenz_write(svenz_context* ctx, svenz_progress_fn fn, void* user_data) {
  if (ctx == nullptr || fn == nullptr) return -1;
  const uint32_t level = static_cast<uint32_t>(ctx->options);
  if (level > 9) return -1;
  svenz_lzma_options lzma = svenz_lzma_options::defaults();
  lzma.for_level(level);
  std::vector<svenz_method_config> methods;
  if (ctx->has_password) {
    // Refused before anything is created: an empty password would give an archive nobody can
    // open.
    if (ctx->password.empty() || !vortel::is_valid_utf8(ctx->password)) return -1;
    svenz_aes_params aes;
    if (svenz_aes_options(ctx->password, aes)) return -1;
    methods.push_back(svenz_method_config::aes256sha256(aes));
  }
  methods.push_back(svenz_method_config::lzma2(lzma));

  svenz_status error;
  std::unique_ptr<svenz_writer> writer = svenz_writer::create(ctx->path, error);
  if (!writer) return -1;
  writer->set_content_methods(std::move(methods));

  const uint64_t count = ctx->files.size();
  for (uint64_t i = 0; i < count; ++i) {
    const svenz_queued_file& file = ctx->files[i];
    if (!push_queued(*writer, file, fn, user_data)) return -1;
    if (!fn(i + 1, count, file.archive_path.c_str(), user_data)) return -1;
  }
  if (writer->finish() || !writer->commit()) return -1;
  return 0;
}

extern "C" void svenz_free(svenz_context* ctx) { delete ctx; }
