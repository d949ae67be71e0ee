// Removing, adding and encrypting: every change goes through the kit's editor, which rebuilds
// the archive beside the original and renames it over the original only when all succeeded.
#include <unordered_set>

#include <cerrno>

#include "common/secure.h"
#include "engines/failure_reasons.h"
#include "engines/vo_zip_archive.h"
#include "kits/zip/archive_editor.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ArchiveEditor;
using vortel::zip::ArchiveReader;
using vortel::zip::EncryptionSettings;
using vortel::zip::ReadOptions;
using vortel::zip::ZipError;

void vo_zip_archive::reopen() {
  try {
    zip = std::make_unique<ArchiveReader>(archive_path, ReadOptions{ReadOptions::Mode::kUpdate, is_jar});
    split = false;
  } catch (const std::exception&) {
    zip.reset();
    split = true;
  }
}

template <typename Change>
bool vo_zip_archive::edit(Change&& change) {
  clear_failure();
  if (!zip || split) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(EROFS));
    return false;
  }
  try {
    ArchiveEditor editor(*zip);
    change(editor);
    editor.commit(action_callback.get());
  } catch (const ZipError& e) {
    record(e);
    return false;
  } catch (const std::exception&) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
    return false;
  }
  reopen();
  return true;
}

uint64_t vo_zip_archive::find_member(const vo_zip_remove_item& item, const std::unordered_set<uint64_t>& taken) const {
  const auto& members = zip->members();
  const std::string wanted = listed_member_path(item.name);
  auto listed_as = [&](uint64_t i) { return listed_member_path("/" + members[i].name) == wanted; };
  // The index decides; the name guards against a list made from another state of the archive,
  // and finds a member added since the last listing.
  if (item.index < members.size() && listed_as(item.index)) return item.index;
  for (uint64_t i = 0; i < members.size(); ++i) {
    if (!taken.count(i) && listed_as(i)) return i;
  }
  return members.size();
}

bool vo_zip_archive::remove_entries(const std::vector<vo_zip_remove_item>& items) {
  clear_failure();
  if (!zip || split) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(EROFS));
    return false;
  }
  std::vector<uint64_t> indices;
  std::unordered_set<uint64_t> chosen;
  const uint64_t n = items.size();
  for (uint64_t k = 1; k <= n; ++k) {
    const vo_zip_remove_item& item = items[k - 1];
    // A cancel before all are known removes nothing: half a removal is not what was asked.
    if (!notify_progress(1, this, k, n, item.name)) {
      set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
      return false;
    }
    const uint64_t found = find_member(item, chosen);
    if (found == zip->members().size()) {
      set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
      return false;
    }
    chosen.insert(found);
    indices.push_back(found);
  }
  return edit([&](ArchiveEditor& editor) {
    for (uint64_t i : indices) editor.remove(i);
  });
}

bool vo_zip_archive::add_files(const std::vector<vo_zip_add_item>& items) {
  clear_failure();
  for (const vo_zip_add_item& item : items) {
    if (item.disk_path.empty() || item.member_name.empty()) {
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(EINVAL));
      return false;
    }
  }
  if (!zip || split) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(EROFS));
    return false;
  }
  std::vector<uint64_t> replaced;
  std::unordered_set<uint64_t> taken;
  for (const vo_zip_add_item& item : items) {
    if (!item.replaces) continue;
    const uint64_t found = find_member(*item.replaces, taken);
    if (found == zip->members().size()) {
      set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
      return false;
    }
    taken.insert(found);
    replaced.push_back(found);
  }
  // One rebuild for the whole set: a replaced member goes only together with all the new ones
  // coming in.
  return edit([&](ArchiveEditor& editor) {
    for (uint64_t index : replaced) editor.remove(index);
    for (const vo_zip_add_item& item : items) {
      vortel::zip::NewMemberOptions options;
      options.method = compression_method;
      options.encryption = vortel::zip::encryption_by_number(encryption_method, password);
      editor.add(item.disk_path, item.member_name, options);
    }
  });
}

bool vo_zip_archive::add_file(const std::string& disk_path, const std::string& member_name) {
  return add_files({{disk_path, member_name, std::nullopt}});
}

bool vo_zip_archive::replace_file(const vo_zip_remove_item& old_member, const std::string& disk_path,
                                  const std::string& member_name) {
  return add_files({{disk_path, member_name, old_member}});
}

bool vo_zip_archive::reread() {
  const std::string path = archive_path;
  close();
  return open(path);
}

bool vo_zip_archive::encrypt_all(const std::string& new_password, bool aes256) {
  if (new_password.empty()) {
    set_failure(vo_failure_kind::wrong_password, vortel::reason::kNoPassword);
    return false;
  }
  const uint8_t method = aes256 ? 3 : 1;
  const bool done = edit([&](ArchiveEditor& editor) {
    const EncryptionSettings settings = vortel::zip::encryption_by_number(method, new_password);
    // Members that are encrypted already are read with the password the user gave for them.
    editor.encrypt_all(password, settings);
  });
  if (done) {
    vortel::secure_wipe(password);
    password = new_password;
    encryption_method = method;
  }
  return done;
}
