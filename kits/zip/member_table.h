#pragma once
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kits/zip/format.h"
#include "kits/zip/member.h"

// The members of an archive as its central directory records them.
namespace vortel::zip {

// DOS times are local times. The C library reads the time zone again on every conversion (a
// file-system call each time), so the start of each hour seen is remembered.
class LocalTimeCache {
 public:
  int64_t to_unix(uint16_t dos_date, uint16_t dos_time);

 private:
  struct Slot {
    uint32_t key = UINT32_MAX;
    int64_t hour_start = 0;
    bool valid = false;
  };
  std::array<Slot, 256> slots_ {};
};

// Keeps the directory's bytes, where each record starts and each member's time, and parses a
// Member from its record when asked: a million members cost little more than their directory, not a million
// Members with four strings each. The records were checked when the directory was read.
class MemberTable {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    iterator(const MemberTable* table, uint64_t index) : table_(table), index_(index) {}
    Member operator*() const { return (*table_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const MemberTable* table_;
    uint64_t index_;
  };

  MemberTable() = default;
  // `volume_bases`: per volume, what to add to a record's local offset.
  // `mtimes`: each member's time, converted once when the directory was read.
  MemberTable(std::unique_ptr<char[]> directory, size_t directory_size, std::vector<uint32_t> record_offsets,
              std::vector<int64_t> mtimes, std::vector<uint64_t> volume_bases)
      : directory_(std::move(directory)),
        directory_size_(directory_size),
        record_offsets_(std::move(record_offsets)),
        mtimes_(std::move(mtimes)),
        volume_bases_(std::move(volume_bases)) {}

  uint64_t size() const { return record_offsets_.size(); }
  bool empty() const { return record_offsets_.empty(); }
  // kNoSuchMember past the end.
  Member operator[](uint64_t index) const;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // Calls visit(const Member&) for each member in order. The Member is reused from one call to
  // the next, so walking the whole list allocates nothing once the strings have grown.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    Member m;
    for (uint64_t i = 0; i < size(); ++i) {
      parse(i, m);
      visit(static_cast<const Member&>(m));
    }
  }

 private:
  // Fills `m` from record `index`.
  void parse(uint64_t index, Member& m) const;

  std::unique_ptr<char[]> directory_;     // the central directory as stored
  size_t directory_size_ = 0;
  std::vector<uint32_t> record_offsets_; // where each record starts in directory_
  std::vector<int64_t> mtimes_;           // local DOS times cost a time-zone lookup each
  std::vector<uint64_t> volume_bases_;   // added to a record's local offset, per volume
};

// Parses the record at the reader's position into `m` (all fields), with the local offset as
// recorded; without `times`, mtime is left 0 for the caller. Throws kNotAnArchive or kTruncated
// for a malformed record.
void parse_central_record(LeReader& r, uint64_t index, Member& m, LocalTimeCache* times);

}  // namespace vortel::zip
