#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"

struct archive;

// The tar bytes of an archive file, plain or compressed with gzip, bzip2 or xz, decoded by our own
// loop so that every check the compression carries is verified: the CRC-32 and length trailer of
// each gzip member, bzip2's block and stream CRCs, xz's block checks. libarchive's tar reader
// stops at the tar's end marker and never reaches a gzip trailer; this stream can be drained to
// the end after the last header to reach it.
namespace vortel::tar {

class DecodedStream {
 public:
  enum class Outcome { reading, intact, truncated, damaged, unreadable };

  DecodedStream();
  ~DecodedStream();
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  // Opens the file and recognises its compression by its first bytes.
  bool open(const std::string& path);
  // Hands the stream to a libarchive reader (archive_read_open); the reader must not outlive it.
  int attach(archive* reader);
  // The next decoded block for the reader: its size, 0 at the end, -1 on a failure.
  ssize_t read_block(const void** block);
  // Reads and checks whatever the reader left unread.
  void drain();
  // Asked before each block handed to the reader; false stops the reading, as a failure that
  // stopped() tells from damage. A long member is skipped block by block, so a listing can be
  // stopped in its middle.
  std::function<bool()> keep_going;
  bool stopped() const { return stopped_; }

  // The archive file being read.
  int fd() const { return fd_.get(); }
  Outcome outcome() const { return outcome_; }
  // Whether the file is compressed (gzip, bzip2 or xz) rather than a plain tar.
  bool compressed() const { return compressed_; }
  // Decoded bytes vouched for by a check that passed; everything when the file is not compressed.
  uint64_t verified() const { return verified_; }
  // errno of the read that failed, for the outcome unreadable.
  int error() const { return error_; }
  // Copies `size` decoded bytes from `offset` into `out` when they are among the last blocks
  // handed to the reader (the reader's headers lie there when it returns them).
  bool copy_recent(uint64_t offset, size_t size, std::string& out) const;

  class Decoder;

 private:
  // Fills `out_` with the next decoded block; false at the end or on a failure.
  bool next_block();
  bool refill_input();
  bool only_zeros_remain();
  // Keeps the block handed out last among the recent ones before the next is made.
  void keep_recent();
  void fail(Outcome outcome);

  vortel::fs::UniqueFd fd_;
  bool stopped_ = false;
  std::unique_ptr<Decoder> decoder_;
  std::vector<unsigned char> in_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
  bool input_ended_ = false;
  std::vector<unsigned char> out_;
  uint64_t out_offset_ = 0;  // decoded offset of out_'s first byte
  // The blocks handed out before out_, most recent last, with their decoded offsets.
  std::vector<unsigned char> recent_[2];
  uint64_t recent_offset_[2] = {0, 0};
  uint64_t produced_ = 0;
  uint64_t verified_ = 0;
  Outcome outcome_ = Outcome::reading;
  bool compressed_ = true;
  int error_ = 0;
};

}  // namespace vortel::tar
