#include "engines/vo_zip_archive.h"

#include <strings.h>

#include <cstdio>

#include "kits/zip/archive_reader.h"
#include "kits/zip/format.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ArchiveReader;
using vortel::zip::ErrorCode;
using vortel::zip::ReadOptions;
using vortel::zip::ZipError;

bool vo_zip_action_callback::on_progress(vortel::zip::Action action, uint64_t done, uint64_t total,
                                         const std::string& name) {
  if (!name.empty()) current_name = name;
  const int kind = action == vortel::zip::Action::kEncrypt ? 2 : 1;
  return owner->on_progress(kind, done, total, current_name);
}

vo_zip_archive::vo_zip_archive() : action_callback(std::make_unique<vo_zip_action_callback>(this)) {}

vo_zip_archive::~vo_zip_archive() = default;

bool vo_zip_archive::on_progress(int kind, uint64_t index, uint64_t max, const std::string& text) {
  return notify_progress(static_cast<uint32_t>(kind), this, index, max, text);
}

bool vo_zip_archive::open(const std::string& path) {
  zip.reset();
  archive_path = path;
  const std::string extension = last_path_component(path).find('.') == std::string::npos
                                    ? std::string()
                                    : path.substr(path.rfind('.') + 1);
  is_jar = strcasecmp(extension.c_str(), "jar") == 0;
  try {
    zip = std::make_unique<ArchiveReader>(path, ReadOptions{ReadOptions::Mode::kUpdate, is_jar});
    split = false;
    return true;
  } catch (const ZipError& e) {
    last_error = e.number();
  } catch (const std::exception&) {
    return false;  // out of memory: no second attempt
  }
  // Split sets, and archives we may read but not replace, open read-only.
  try {
    zip = std::make_unique<ArchiveReader>(path, ReadOptions{ReadOptions::Mode::kRead, is_jar});
    split = true;
    return true;
  } catch (const ZipError& e) {
    last_error = e.number();
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool vo_zip_archive::close() {
  entries.clear();
  zip.reset();
  return true;
}

void vo_zip_archive::load_entries() {
  clear_failure();
  entries.clear();
  vo_entry_list_builder list;
  if (zip) {
    const uint64_t count = zip->size();
    for (const auto& m : zip->members()) {
      // The directory carries no checksum; a folder with contents is a member whose attributes
      // were damaged, and its file is missing from the list.
      if (m.is_folder && m.uncompressed_size != 0) set_failure(vo_failure_kind::damaged, "damaged");
      if (list.add_with_implied_folder_slash(m.index, "/" + m.name, m.uncompressed_size, m.mtime, m.is_folder,
                                             m.encrypted())) {
        notify_progress(0, this, m.index, count, list.list().back().path);
      }
    }
  }
  entries = list.take();
  sort_entries();
  loaded = true;
}

bool vo_zip_archive::extract_to_file(uint64_t index, const std::string& destination) {
  // Says why a member could not be extracted (say, a compression method we do not decode).
  const auto failed = [&](const std::exception& e) {
    std::printf("cannot extract %s: %s\n", destination.c_str(), e.what());
    return false;
  };
  for (;;) {
    try {
      extract_once(index, destination);
      return true;
    } catch (const ZipError& e) {
      if (e.code() == ErrorCode::kOverlappingMembers) {
        set_failure(vo_failure_kind::unsafe, vortel::zip::describe(e.code()));
        return failed(e);
      }
      if (e.code() == ErrorCode::kWrongPassword) {
        password_asked = true;
        // Without a delegate nobody can answer, and asking again would never end.
        if (!has_delegate || delegate == nullptr) return failed(e);
        delegate->on_archive_handler_password_requested(this);
        if (!password.empty()) continue;
      }
      if (password_asked || compression_method == vortel::zip::kMethodBzip2) return failed(e);
    } catch (const std::exception& e) {
      // Out of memory or a system error: fails like any other extraction.
      if (password_asked || compression_method == vortel::zip::kMethodBzip2) return failed(e);
    }
    compression_method = vortel::zip::kMethodBzip2;
  }
}

bool vo_zip_archive::is_split_archive() { return split; }
