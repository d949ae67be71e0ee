/*
 * Implements the C interface over the archive writer. A context holds the archive path, the
 * options word, an optional password and the queued sources. svenz_write turns these into a method
 * list (AES first when a password was given, then LZMA2), creates the writer, streams every source
 * through parallel compression with the caller's progress function, then calls finish and commit
 * in that order. Failures return -1 or -2, and the errno behind them stays in the context for
 * svenz_last_error. Contexts come from svenz_create and go to svenz_free.
 */
#include "writer7z/svenz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secure.h"
#include "common/utf.h"
#include "writer7z/svenz_parallel.h"
#include "writer7z/svenz_writer.h"

struct svenz_context {
  std::string path;
  std::vector<svenz_source> files;
  // Only the low 32 bits are read, as the compression level, and only in svenz_write; svenz_create
  // stores any value.
  uint64_t options = 0;
  uint32_t threads = 0;  // 0: one per online core
  // Kept apart from password so that a null password (no encryption) differs from an empty one,
  // which svenz_write refuses.
  bool has_password = false;
  std::string password;  // wiped when the context goes
  int last_error = 0;    // errno of the latest failure

  ~svenz_context() { vortel::secure_wipe(password); }
};

namespace {

// Why `text` is not UTF-8: "invalid utf-8 sequence of N bytes from index I", or "incomplete
// utf-8 byte sequence from index I" when it ends inside a sequence; I counts the valid bytes
// before the fault. Nothing when the text is valid.
std::optional<std::string> utf8_fault(std::string_view text) {
  // Checks each multi-byte sequence byte by byte. For "a\xE0\x80", 'a' passes; 0xE0 gives width 3
  // and raises the floor of the second byte to 0xA0, so 0x80 fails with invalid(1) at index 1.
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
    // Width stays 0 for continuation bytes, the overlong leads 0xC0 and 0xC1, and leads above
    // 0xF4, so each is reported as a 1-byte fault.
    if (width == 0) return invalid(1);
    for (size_t k = 1; k < width; ++k) {
      // Running out of text is checked before each byte is tested, so "\xC3" at the end is
      // reported as incomplete rather than invalid.
      if (i + k >= text.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const uint8_t c = byte(i + k);
      // Only the second byte has a narrowed range; the bytes after it accept any continuation
      // value.
      const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

unsigned online_cores() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, and 0 is not usable; both fall back to one worker.
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// A quarter of the physical memory: room for the encoders without crowding out everything else.
uint64_t encoder_memory_cap() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  // When the memory size is unknown, UINT64_MAX means no cap. With 4 GiB of pages, the cap is 1
  // GiB.
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 4;
}

}  // namespace

extern "C" svenz_context* svenz_create(const char* path, uint64_t options, const char* password) {
  // The path is checked here, but the password is not; its UTF-8 check waits for svenz_write.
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
  // Cleared first, so that a success or a UTF-8 failure leaves 0.
  ctx->last_error = 0;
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
  // stat follows symbolic links, so a link is queued as the file or folder it points to.
  if (::stat(local_path, &st) != 0) {
    ctx->last_error = errno;
    std::fprintf(stderr, "Error: File not found - '%s'\n", local_path);
    return -2;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Error: Not a regular file or folder - '%s'\n", local_path);
    return -1;
  }
  // The size is taken when the file is queued, and a folder gets 0. Nothing rejects a repeated
  // archive_path; each call appends.
  ctx->files.push_back({local_path, archive_path, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0});
  return 0;
}

extern "C" int32_t svenz_write(svenz_context* ctx, svenz_progress_fn fn, void* user_data) {
  if (ctx == nullptr || fn == nullptr) return -1;
  ctx->last_error = 0;
  // The cast drops the upper 32 bits; for example, options 0x100000005 gives level 5.
  const uint32_t level = static_cast<uint32_t>(ctx->options);
  // An invalid level is refused before anything is created at the path.
  if (level > 9) return -1;
  svenz_lzma_options lzma = svenz_lzma_options::defaults();
  lzma.for_level(level);
  std::vector<svenz_method_config> methods;
  if (ctx->has_password) {
    // Refused before anything is created: an empty password would give an archive nobody can
    // open.
    if (ctx->password.empty() || !vortel::is_valid_utf8(ctx->password)) return -1;
    svenz_aes_params aes;
    // The status is a nonempty optional on failure; last_error stays 0 then.
    if (svenz_aes_options(ctx->password, aes)) return -1;
    methods.push_back(svenz_method_config::aes256sha256(aes));
  }
  // Order matters: in the folder, coder 0 reads the packed stream. With [AES, LZMA2], a reader
  // decrypts and then decompresses, so the content is compressed first and then encrypted.
  methods.push_back(svenz_method_config::lzma2(lzma));

  svenz_status error;
  const auto failed = [&](const svenz_status& why) {
    // Only an Io failure with a real errno is recorded; an Io failure carrying ECANCELED is
    // recorded as 0, like every non-Io one.
    ctx->last_error = why && why->kind == svenz_error_kind::Io && why->io_errno != ECANCELED ? why->io_errno : 0;
    return -1;
  };
  std::unique_ptr<svenz_writer> writer = svenz_writer::create(ctx->path, error);
  if (!writer) return failed(error);
  writer->set_content_methods(std::move(methods));

  svenz_parallel_options parallel;
  parallel.threads = ctx->threads != 0 ? ctx->threads : online_cores();
  parallel.memory_cap = encoder_memory_cap();
  // The name pointer handed to fn is valid only for the duration of that call.
  const svenz_progress progress = [fn, user_data](uint64_t done, uint64_t total, const std::string& name) {
    return fn(done, total, name.c_str(), user_data);
  };
  if (!svenz_add_sources(*writer, ctx->files, parallel, progress, &error)) return failed(error);
  if ((error = writer->finish())) return failed(error);
  // commit runs only after finish has succeeded; when it reports false, errno at that moment
  // becomes the Io error.
  if (!writer->commit()) return failed(svenz_error::io(errno, ctx->path));
  return 0;
}

extern "C" int32_t svenz_set_threads(svenz_context* ctx, uint32_t threads) {
  if (ctx == nullptr) return -1;
  // Any count is accepted; 0 restores the default of one per online core.
  ctx->threads = threads;
  return 0;
}

extern "C" int32_t svenz_last_error(const svenz_context* ctx) { return ctx != nullptr ? ctx->last_error : 0; }

// The destructor wipes the password.
extern "C" void svenz_free(svenz_context* ctx) { delete ctx; }
