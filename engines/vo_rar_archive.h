#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/archive_identity.h"
#include "engines/vo_archive_handler.h"

// The engine for RAR archives and RAR volume sets, over unrar's library. unrar reads headers
// strictly in order, so an entry is known by the ordinal of its header, counted from 1. For
// extraction the archive stays open and moves forwards; it is reopened only for an earlier
// entry. unrar's records and macros stay inside the source file.
class vo_rar_archive : public vo_archive_handler {
 public:
  vo_rar_archive();
  ~vo_rar_archive() override;

  bool open(const std::string& path) override;
  bool close() override;
  void load_entries() override;
  bool extract_to_file(uint64_t index, const std::string& destination) override;

  // Opens `path` in one of unrar's open modes; asks again after a wrong password for encrypted
  // headers. False when unrar refuses the archive or a volume is missing.
  bool open_mode(const std::string& path, unsigned mode);
  std::vector<vo_archive_entry> build_entries();
  // The current header's name (the Unicode one), as UTF-8.
  std::string header_name() const;
  // Answers unrar's requests: passwords, volume changes and unpacked data.
  int unrar_callback(unsigned message, long p1, long p2);

  std::string source_path;

 private:
  struct unrar_state;
  void close_handle();
  bool read_header();
  // Records why a listing ended before the archive's end.
  void note_listing_cut_short();
  // unrar's RARProcessFile on the current member, with its dictionary size checked first.
  int process(int operation);
  bool move_to(uint64_t index);
  int extract_current(const std::string& destination, bool& wrong_password);
  int extract_link(const std::string& destination);

  std::unique_ptr<unrar_state> state_;
  // unrar's result of the latest failed call, 0 when none failed.
  int unrar_result_ = 0;
  // The first volume as it was when the archive was opened: unrar opens it again by name for
  // every pass, which must not read another archive put there since.
  std::optional<vortel::archive_file::Identity> opened_as_;
};
