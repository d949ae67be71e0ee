#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/sevenz_aes_key.h"
#include "kits/sevenz/archive_model.h"
#include "kits/sevenz/byte_source.h"
#include "kits/sevenz/status.h"
#include "kits/sevenz/volume_input.h"

namespace vortel::sevenz {

// Asked when the archive needs a password and the kit holds none: returns the password, or ""
// when there is none to give.
using PasswordQuery = std::function<std::string()>;
// Receives an item's data in order; false stops the extraction with an I/O error.
using WriteFn = std::function<bool(const uint8_t* data, size_t size)>;
// Told how much of the item is done; false stops the extraction (Cancelled).
using ProgressFn = std::function<bool(uint64_t done, uint64_t total)>;

// A 7z archive opened for reading: the item list and extraction of one item at a time.
// Extracting the items of a solid block in ascending order decodes the block once.
class Archive {
 public:
  Archive(std::shared_ptr<const VolumeInput> input, PasswordQuery query);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Reads the headers; may ask the password query when the header is encrypted.
  Status open();

  size_t item_count() const { return items_.size(); }
  const Item& item(size_t index) const { return items_.at(index); }

  // The password used from now on; "" forgets it, so that the next need asks the query.
  void set_password(const std::string& password);

  // Decodes item `index`, checks its CRC and hands its data to `write`.
  Status extract(size_t index, const WriteFn& write, const ProgressFn& progress);

 private:
  struct ActiveFolder {
    size_t folder = 0;
    uint64_t next_substream = 0;
    SourcePtr source;
  };

  void read_headers();
  std::string decode_header_folder(const StreamsInfo& streams);
  SevenZipAesKey key_for(std::string_view salt, unsigned power);
  void extract_item(const Item& item, const WriteFn& write, const ProgressFn& progress);
  // Reads and drops `size` bytes, asking `keep_going` after each buffer.
  void discard(ByteSource& source, uint64_t size, const std::function<bool()>& keep_going);

  std::shared_ptr<const VolumeInput> input_;
  PasswordQuery query_;
  std::string password_;
  bool has_password_ = false;
  StreamsInfo streams_;
  std::vector<Item> items_;
  std::vector<uint64_t> folder_first_substream_;  // index of each folder's first substream
  std::optional<ActiveFolder> active_;
  std::vector<uint8_t> buffer_;

  struct CachedKey {
    std::string salt;
    unsigned power = 0;
    SevenZipAesKey key{};
  };
  std::optional<CachedKey> cached_key_;
};

}  // namespace vortel::sevenz
