#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/archive_identity.h"
#include "engines/engine_extract_support.h"
#include "engines/vo_archive_handler.h"

struct archive;
struct archive_entry;
namespace vortel::tar {
class DecodedStream;
}

// The engine for tar archives, plain or compressed with gzip, bzip2 or xz. A compressed archive
// can only be read forwards, so one reader stays open between extractions and moves on from
// where it stopped; extracting in ascending archive index reads the archive once.
class vo_uni_archive : public vo_archive_handler {
 public:
  vo_uni_archive();
  ~vo_uni_archive() override;

  bool open(const std::string& path) override;
  bool close() override;
  void load_entries() override;
  // `index` is the header's ordinal in the archive, counted from 0.
  bool extract_to_file(uint64_t index, const std::string& destination) override;

  std::vector<vo_archive_entry> build_entries();
  static std::string normalize_tar_path(const std::string& name);
  std::string name_of_index(uint64_t index) const;
  void dump_entries() const;

  std::string source_path;
  uint64_t next_index = 0;  // ordinal of the header that `reader` gives next
  archive* reader = nullptr;

 private:
  // Position in `entries` of each archive index, so that finding an entry's name stays cheap
  // when every entry of a large archive is extracted.
  std::vector<size_t> position_of_index_;
  // Files this engine extracted: the only ones a hard link may point at.
  vortel::extract::CreatedFiles created_files_;
  // The archive file that was opened and listed; every reader checks that it still reads it.
  std::optional<vortel::archive_file::Identity> opened_as_;
  // The decoded stream `reader` reads from.
  std::unique_ptr<vortel::tar::DecodedStream> stream_;
  // Decoded bytes the last listing found vouched for by the compression's checks when one of them
  // failed; a member reaching beyond them cannot be trusted. All bits set when nothing failed.
  uint64_t vouched_until_ = UINT64_MAX;

  static archive* make_reader();
  archive* open_reader(std::unique_ptr<vortel::tar::DecodedStream>& stream);
  void drop_reader();
  void note_stream_failure(const vortel::tar::DecodedStream& stream);
  // The delegate asked to stop while the reader decoded: said as a cancel, and the reader goes.
  bool stopped_reading();
  bool write_member(archive_entry* header, const std::string& listed_path, const std::string& destination);
  bool copy_data(archive_entry* header, const std::string& destination);
  bool copy_hard_link_target(archive_entry* header, const std::string& root, const std::string& target,
                             const std::string& destination);
};
