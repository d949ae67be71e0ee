#include "writer7z/svenz_parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/crc32.h"
#include "common/unique_fd.h"
#include "writer7z/svenz_pool.h"

namespace {

constexpr uint64_t kProgressChunk = 4096;
constexpr size_t kReadPiece = 64 * 1024;  // what a worker reads at once
// Compressed output a worker may hold for a file whose turn to be written has not come; past
// it the worker waits. Blocks of a cut file may hold all of theirs.
constexpr uint64_t kHeldOutput = 64u << 20;
// A file of at least this size that comes late in the order would, started in its turn, still be
// compressing alone when everything else is done; such files start before the others, largest
// first, and their output waits for their turn in memory: at most kEarlyHeld of input at once.
constexpr uint64_t kEarlyMin = 512u << 10;
constexpr uint64_t kEarlyHeld = 256u << 20;

// A big file is cut into blocks that are compressed on their own and joined into one LZMA2
// stream; a fresh encoder starts each block with a dictionary reset, a state reset and new
// properties, so every reader decodes the joined stream. A block cannot refer back into the one
// before, so it compresses worse the shorter it is against the dictionary; measured on
// text-like data at level 5, against one stream: 3.7 % larger with blocks of one dictionary,
// 1.7 % with two, 0.7 % with four, 0.25 % with eight. A block is therefore a whole number of
// dictionaries: the file's share per thread, at least two dictionaries (one costs too much) and
// at most four (the loss left is small, and more blocks keep every core busy to the end). One
// thread never cuts, so one thread writes exactly what a single encoder writes.
constexpr uint64_t kMinDictionariesPerBlock = 2;
constexpr uint64_t kMaxDictionariesPerBlock = 4;

uint64_t block_size(uint64_t size, uint32_t dict_size, unsigned threads) {
  if (threads <= 1 || dict_size == 0) return UINT64_MAX;
  const uint64_t share = size / threads + (size % threads != 0);
  const uint64_t dictionaries = std::clamp<uint64_t>(share / dict_size + (share % dict_size != 0),
                                                     kMinDictionariesPerBlock, kMaxDictionariesPerBlock);
  return dictionaries * dict_size;
}

struct file_state;

// One block of a file: read and compressed by a worker into `out`, which this thread takes.
struct block_job {
  file_state* file = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;  // read no further: a file that grows is stored at its size at open
  bool last = false;
  svenz_method_config lzma2;
  uint64_t memory = 0;  // the encoder's need
  uint64_t held_limit = kHeldOutput;

  // Guarded by the shared mutex.
  svenz_bytes out;
  bool streaming = false;  // its turn has come: this thread takes `out` as it grows
  bool done = false;
  svenz_status error;
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct file_state {
  svenz_entry entry;
  vortel::fs::UniqueFd in;
  uint64_t size_at_open = 0;
  std::vector<svenz_method_config> coders;
  std::vector<std::unique_ptr<block_job>> blocks;  // none for a folder
  std::atomic<uint64_t> read{0};
  bool early = false;  // started ahead of its turn

  // This thread only.
  uint64_t reported = 0;
  size_t writing = 0;  // the block whose output is being written
  uint64_t data_size = 0;
  uint32_t data_crc = 0;
  // A block ended before its length: the file ended there, and what later blocks read (from
  // before it became shorter) is left out, so the result is the one reader's.
  bool ended_early = false;
};

// What the workers and this thread share.
struct shared_state {
  std::mutex mutex;
  // To this thread: a block finished, or the block being written has more to report or write.
  // The rest of a block's progress waits until its turn comes: fewer wake-ups per small file.
  std::condition_variable changed;
  std::condition_variable drained;  // to workers waiting with a full `out`
  uint64_t events = 0;
  uint64_t memory_in_use = 0;
  bool failed = false;
  svenz_status first_error;  // of the first block that failed
  std::atomic<bool> stop{false};

  void notify_locked() {
    ++events;
    changed.notify_one();
  }
};

svenz_error cancelled() { return svenz_error::io(ECANCELED, "write stopped"); }

// The end of a worker's chain: hands the compressed bytes over to this thread.
class handover_sink : public svenz_output {
 public:
  handover_sink(shared_state& shared, block_job& job) : shared_(shared), job_(job) {}

  svenz_status write(const uint8_t* data, size_t size) override {
    std::unique_lock lock(shared_.mutex);
    job_.out.insert(job_.out.end(), data, data + size);
    if (job_.streaming) shared_.notify_locked();
    shared_.drained.wait(lock, [&] { return shared_.stop || job_.streaming || job_.out.size() <= job_.held_limit; });
    if (shared_.stop) return cancelled();
    return std::nullopt;
  }
  svenz_status finish() override { return std::nullopt; }

 private:
  shared_state& shared_;
  block_job& job_;
};

// A worker's task: read the block, compress it, report the result.
void encode_block(shared_state& shared, block_job& job) {
  file_state& file = *job.file;
  const std::string context = "Encode entry:" + file.entry.name;
  svenz_status error;
  uint64_t size = 0;
  uint32_t crc = 0;
  {
    handover_sink sink(shared, job);
    svenz_coder_chain chain;
    error = chain.build({job.lzma2}, sink);
    std::vector<uint8_t> buffer(std::min<uint64_t>(kReadPiece, job.length));
    uint64_t done = 0;
    while (!error) {
      if (shared.stop) {
        error = cancelled();
        break;
      }
      const size_t want = std::min<uint64_t>(buffer.size(), job.length - done);
      if (want == 0) break;
      ssize_t n;
      do {
        n = ::pread(file.in.get(), buffer.data(), want, static_cast<off_t>(job.offset + done));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        error = svenz_error::io(errno, context);
      } else if (n == 0) {
        // The file became shorter while it was read: it ends here, as it would for one reader.
        break;
      } else if (auto err = chain.data().write(buffer.data(), static_cast<size_t>(n))) {
        error = err;
      } else {
        done += static_cast<uint64_t>(n);
        file.read.fetch_add(static_cast<uint64_t>(n));
        std::lock_guard lock(shared.mutex);
        if (job.streaming) shared.notify_locked();
      }
    }
    if (!error) error = chain.data().finish();
    size = chain.data().count();
    crc = chain.data().crc();
  }
  std::lock_guard lock(shared.mutex);
  job.done = true;
  job.error = error;
  job.size = size;
  job.crc = crc;
  shared.memory_in_use -= job.memory;
  if (error && !shared.failed) {
    shared.failed = true;
    shared.first_error = error;
  }
  shared.notify_locked();
}

// Opens a source and plans its blocks; a folder gets none. Null after a failure.
std::unique_ptr<file_state> open_source(const svenz_writer& writer, const svenz_source& source, unsigned threads) {
  auto file = std::make_unique<file_state>();
  // Opened without blocking (a FIFO put in the file's place must not hang the write); the
  // descriptor's own metadata decides what it is, so nothing can change between check and use.
  file->in.reset(::open(source.local_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file->in.valid()) return nullptr;
  struct statx st {};
  if (::statx(file->in.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return nullptr;
  file->entry = svenz_entry_from_stat(st, source.archive_path);
  if (S_ISDIR(st.stx_mode)) return file;
  if (!S_ISREG(st.stx_mode)) {
    errno = 0;  // no system error to tell
    return nullptr;
  }
  const int flags = ::fcntl(file->in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  file->size_at_open = st.stx_size;
  if (writer.folder_methods(file->size_at_open, file->coders)) {
    errno = 0;
    return nullptr;
  }
  const auto& lzma = std::get<svenz_lzma_options>(file->coders.back().options);
  const uint64_t block = block_size(file->size_at_open, lzma.dict_size, threads);
  const bool cut = file->size_at_open > block;
  for (uint64_t offset = 0;; offset += block) {
    auto job = std::make_unique<block_job>();
    job->file = file.get();
    job->offset = offset;
    job->last = file->size_at_open - offset <= block;
    job->length = job->last ? file->size_at_open - offset : block;
    job->lzma2 = file->coders.back();
    auto& options = std::get<svenz_lzma_options>(job->lzma2.options);
    options.dict_size = std::min(options.dict_size, svenz_dict_size_for(job->length));
    job->memory = svenz_lzma2_encoder_memory(options);
    if (cut) job->held_limit = std::max(kHeldOutput, job->length + job->length / 64 + kReadPiece);
    file->blocks.push_back(std::move(job));
    if (file->blocks.back()->last) break;
  }
  return file;
}

// The work of one write, on the operation's thread.
class scheduler {
 public:
  scheduler(svenz_writer& writer, const std::vector<svenz_source>& sources, const svenz_parallel_options& options,
            const svenz_progress& progress)
      : writer_(writer),
        sources_(sources),
        threads_(std::max(1u, options.threads)),
        memory_cap_(options.memory_cap),
        progress_(progress),
        files_(sources.size()) {
    if (threads_ <= 1) return;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].size >= kEarlyMin && sources[i].size <= kEarlyHeld) early_.push_back(i);
    }
    std::stable_sort(early_.begin(), early_.end(),
                     [&](size_t a, size_t b) { return sources[a].size > sources[b].size; });
  }

  ~scheduler() {
    shared_.stop = true;
    {
      std::lock_guard lock(shared_.mutex);
      shared_.drained.notify_all();
    }
    pool_.reset();  // joins the workers before the files they read go away
  }

  const svenz_status& error() const { return error_; }

  bool run() {
    try {
      pool_ = std::make_unique<svenz_pool>(threads_);
    } catch (const std::system_error& e) {
      error_ = svenz_error::io(e.code().value(), "worker threads");
      return false;
    }
    while (head_ < files_.size()) {
      if (!admit()) return false;
      if (!advance_head()) return false;
    }
    return true;
  }

 private:
  // Starts blocks in order while few enough wait to be written and their encoders fit in the
  // memory cap; the earliest block always starts.
  bool admit() {
    admit_early();
    const size_t max_in_flight = size_t{4} * threads_;
    while (next_file_ < files_.size()) {
      if (!files_[next_file_]) {
        files_[next_file_] = open_source(writer_, sources_[next_file_], threads_);
        if (!files_[next_file_]) {
          error_ = svenz_error::io(errno, sources_[next_file_].local_path);
          return false;
        }
      }
      file_state& file = *files_[next_file_];
      if (file.early || next_block_ == file.blocks.size()) {
        ++next_file_;
        next_block_ = 0;
        continue;
      }
      block_job& job = *file.blocks[next_block_];
      {
        std::lock_guard lock(shared_.mutex);
        const bool fits = shared_.memory_in_use < memory_cap_ && job.memory <= memory_cap_ - shared_.memory_in_use;
        if (in_flight_ > 0 && (in_flight_ >= max_in_flight || !fits)) return true;
        shared_.memory_in_use += job.memory;
      }
      ++in_flight_;
      ++next_block_;
      pool_->submit([this, &job] { encode_block(shared_, job); });
    }
    return true;
  }

  // Starts the large files not yet reached, largest first, while their input held stays within
  // kEarlyHeld and their encoders fit in the memory cap. A file that cannot be opened, or that is
  // now cut into blocks, is left to its turn; so is every file before the in-order cursor.
  void admit_early() {
    while (next_early_ < early_.size() && early_files_ < size_t{2} * threads_) {
      const size_t index = early_[next_early_];
      if (index <= next_file_ || files_[index]) {
        ++next_early_;
        continue;
      }
      if (early_bytes_ + sources_[index].size > kEarlyHeld) return;
      {
        // Not tried again until an encoder has given back memory.
        std::lock_guard lock(shared_.mutex);
        if (shared_.memory_in_use >= early_refused_at_) return;
      }
      auto file = open_source(writer_, sources_[index], threads_);
      if (!file) {
        ++next_early_;
        continue;
      }
      if (file->blocks.size() != 1) {
        files_[index] = std::move(file);
        ++next_early_;
        continue;
      }
      block_job& job = *file->blocks.front();
      {
        std::lock_guard lock(shared_.mutex);
        const bool fits = shared_.memory_in_use < memory_cap_ && job.memory <= memory_cap_ - shared_.memory_in_use;
        if (!fits) {
          early_refused_at_ = shared_.memory_in_use;
          return;
        }
        early_refused_at_ = UINT64_MAX;
        shared_.memory_in_use += job.memory;
      }
      // Never waits for its turn: a worker held by a later file could otherwise stand in the way
      // of the first one.
      job.held_limit = UINT64_MAX;
      file->early = true;
      early_bytes_ += sources_[index].size;
      ++early_files_;
      ++next_early_;
      files_[index] = std::move(file);
      pool_->submit([this, &job] { encode_block(shared_, job); });
    }
  }

  // Reports and writes what the first unwritten entry has ready; waits when it has nothing.
  bool advance_head() {
    file_state& file = *files_[head_];
    if (file.blocks.empty()) {
      writer_.push_entry(std::move(file.entry));
      return finish_head();
    }
    block_job& job = *file.blocks[file.writing];
    svenz_bytes ready;
    bool done = false;
    uint64_t read = 0;
    {
      std::unique_lock lock(shared_.mutex);
      if (!job.streaming) {
        job.streaming = true;
        shared_.drained.notify_all();
      }
      // Woken by any event, since a finished block may let admit() start another.
      shared_.changed.wait(lock, [&] {
        return shared_.events != seen_events_ || shared_.failed || job.done || job.out.size() > 1 ||
               file.read != file.reported;
      });
      seen_events_ = shared_.events;
      if (shared_.failed) {
        error_ = shared_.first_error;
        return false;
      }
      done = job.done;
      ready.swap(job.out);
      // The end byte of a block is known as such only when the block is done.
      if (!done && !ready.empty()) {
        job.out.push_back(ready.back());
        ready.pop_back();
      }
      read = file.read;
    }
    if (!report_chunks(file, read)) return false;
    if (!done) return file.ended_early || write(file, ready);

    if (file.ended_early) {
      ready.clear();
      if (job.last) ready.push_back(0);  // the joined stream's end byte
    } else {
      file.data_size += job.size;
      file.data_crc = vortel::crc32_combine(file.data_crc, job.crc, job.size);
      if (!job.last) {
        // Joined blocks share the one end byte of the last.
        if (ready.empty() || ready.back() != 0) return false;
        ready.pop_back();
        file.ended_early = job.size < job.length;
      }
    }
    const bool last = job.last;
    file.blocks[file.writing].reset();
    if (file.early) {
      early_bytes_ -= sources_[head_].size;
      --early_files_;
    } else {
      --in_flight_;
    }
    if (!last) {
      ++file.writing;
      return write(file, ready);
    }
    if (!report_chunks(file, file.read)) return false;
    if (file.data_size == 0) {
      // An empty file is an entry without a stream, as 7z archives mark it; a folder of its own
      // for no data would make some readers (libarchive) lose their place in later streams.
      writer_.push_entry(std::move(file.entry));
    } else if (!write(file, ready)) {
      return false;
    } else if ((error_ = writer_.end_encoded(std::move(file.entry), file.data_size, file.data_crc))) {
      return false;
    }
    return finish_head();
  }

  bool write(file_state& file, const svenz_bytes& bytes) {
    if (!bytes.empty()) error_ = writer_.write_encoded(file.coders, bytes.data(), bytes.size());
    return !error_;
  }

  bool report_chunks(file_state& file, uint64_t read) {
    while (file.reported < read) {
      file.reported += std::min(kProgressChunk, read - file.reported);
      if (!progress_(file.reported, file.size_at_open, file.entry.name)) return false;
    }
    return true;
  }

  bool finish_head() {
    const std::string name = sources_[head_].archive_path;
    files_[head_].reset();
    ++head_;
    return progress_(head_, files_.size(), name);
  }

  svenz_writer& writer_;
  const std::vector<svenz_source>& sources_;
  const unsigned threads_;
  const uint64_t memory_cap_;
  const svenz_progress& progress_;
  std::vector<std::unique_ptr<file_state>> files_;
  shared_state shared_;
  std::unique_ptr<svenz_pool> pool_;  // after the files: goes first
  size_t head_ = 0;        // the first entry not yet in the archive
  size_t next_file_ = 0;   // where admit() goes on
  size_t next_block_ = 0;
  size_t in_flight_ = 0;   // blocks started in order and not yet written
  std::vector<size_t> early_;  // the files to start early, largest first
  size_t next_early_ = 0;      // where admit_early() goes on
  size_t early_files_ = 0;     // started early and not yet written
  uint64_t early_bytes_ = 0;   // their sizes when queued
  uint64_t early_refused_at_ = UINT64_MAX;  // the memory in use when an early start did not fit
  uint64_t seen_events_ = 0;
  svenz_status error_;  // why run() failed, where known
};

}  // namespace

bool svenz_add_sources(svenz_writer& writer, const std::vector<svenz_source>& sources,
                       const svenz_parallel_options& options, const svenz_progress& progress,
                       svenz_status* error) {
  scheduler work(writer, sources, options, progress);
  const bool ok = work.run();
  if (!ok && error) *error = work.error();
  return ok;
}
