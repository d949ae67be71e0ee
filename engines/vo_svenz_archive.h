#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engines/vo_archive_handler.h"
#include "kits/sevenz/archive.h"

// The engine for 7z archives and .001 volume sets, over our 7z reading kit. Password requests
// from the kit come back to this engine alone (the query is bound to it), so engines never see
// each other's requests.
class vo_svenz_archive : public vo_archive_handler {
 public:
  vo_svenz_archive() = default;
  ~vo_svenz_archive() override = default;

  bool open(const std::string& path) override;
  bool close() override;
  void load_entries() override;
  bool extract_to_file(uint64_t index, const std::string& destination) override;

  std::shared_ptr<vortel::sevenz::VolumeInput> streams;  // the archive file, then its further volumes
  std::unique_ptr<vortel::sevenz::Archive> decoder;
  uint64_t item_size = 0;          // size of the item being extracted: the scale of its progress
  bool password_prompted = false;  // the delegate was asked since the last open or close
  // The name of an item stored without one (data read from standard input): the archive's.
  std::string nameless_item_name;

 private:
  bool add_volumes(const std::string& first);
  std::string password_callback();
  bool decoder_progress(const std::string& item_path, double fraction);
  // The item's name as listed (nameless_item_name for a file without one).
  const std::string& listed_name(const vortel::sevenz::Item& item) const;
  void ask_password();
  // `write_error` receives errno when writing to the disk failed.
  bool write_item(uint64_t index, const std::string& destination, vortel::sevenz::Status& status, int& write_error);
};
