/*
 * Collects edits to an existing archive and applies them in commit. changes_ maps a member index
 * to a removal, a rename or a replacement, additions_ lists new files, and encryption_ asks for
 * the members to be encrypted anew. commit walks the source's members in order through an
 * ArchiveWriter into an ArchiveOutput at the source's path, dropping, replacing, re-encrypting,
 * keeping or copying each one, then appends the additions.
 */
#include "kits/zip/archive_editor.h"

#include <sys/stat.h>

#include "common/secure.h"
#include "kits/zip/stored_extent.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {

ArchiveEditor::ArchiveEditor(const ArchiveReader& source) : source_(source), comment_(source.comment()) {
  if (source.is_split()) fail(ErrorCode::kReadOnly, "split archives cannot be changed");
}

ArchiveEditor::~ArchiveEditor() {
  if (encryption_) vortel::secure_wipe(encryption_->first);
}

// The index is checked before operator[] inserts, so an unknown index leaves no entry; later calls
// for the same index update one shared Change.
ArchiveEditor::Change& ArchiveEditor::change(uint64_t index) {
  source_.member(index);  // kNoSuchMember for an index that is not there
  return changes_[index];
}

void ArchiveEditor::remove(uint64_t index) { change(index).removed = true; }

void ArchiveEditor::rename(uint64_t index, const std::string& new_name) {
  if (new_name.empty()) fail(ErrorCode::kInvalidArgument, "empty member name");
  change(index).new_name = new_name;
}

void ArchiveEditor::replace(uint64_t index, const std::string& disk_path, const NewMemberOptions& options) {
  change(index).replacement.emplace(disk_path, options);
}

void ArchiveEditor::add(const std::string& disk_path, const std::string& member_name,
                        const NewMemberOptions& options) {
  additions_.push_back({disk_path, member_name, options});
}

void ArchiveEditor::encrypt_all(const std::string& old_password, const EncryptionSettings& encryption) {
  encryption_.emplace(old_password, encryption);
}

void ArchiveEditor::commit(ProgressSink* progress) {
  struct stat st {};
  if (::stat(source_.path().c_str(), &st) != 0) fail(ErrorCode::kIo, source_.path());
  // The new archive is made from what was read: written over a file that another program has
  // put there or changed since, it would lose that file.
  if (!source_.unchanged_on_disk()) fail(ErrorCode::kArchiveChanged, source_.path());
  auto output = std::make_unique<ArchiveOutput>(source_.path());
  // The same check runs once more just before the output takes the original's place, after all
  // writing.
  output->replace_only_if([this] { return source_.unchanged_on_disk(); });
  ArchiveWriter writer(std::move(output));
  writer.reserve(source_.size() + additions_.size());
  writer.keep_prefix(source_);
  const StoredExtents extents(source_);
  uint64_t removed = 0;
  for (const Member& m : source_.members()) {
    const auto it = changes_.find(m.index);
    const Change* c = it == changes_.end() ? nullptr : &it->second;
    if (c && c->removed) {
      ProgressMeter(progress, Action::kRemove, changes_.size(), m.name, 1).advance(++removed);
      continue;
    }
    // An empty new_name means no rename, so the member keeps m.name.
    const std::string name = c && !c->new_name.empty() ? c->new_name : std::string();
    if (c && c->replacement) {
      writer.add_file(c->replacement->first, name.empty() ? m.name : name, c->replacement->second, progress);
    } else if (encryption_) {
      if (!name.empty()) fail(ErrorCode::kInvalidArgument, "rename and encrypt at once");
      writer.reencrypt_member(source_, m, encryption_->first, encryption_->second, progress);
    } else if (name.empty()) {
      // Only a member that is not renamed, replaced or re-encrypted is kept as stored, up to where
      // extents says its data ends; a renamed one goes through copy_member.
      writer.keep_member(source_, m, extents.end_of(m), progress);
    } else {
      writer.copy_member(source_, m, name, progress);
    }
  }
  for (const auto& a : additions_) writer.add_file(a.disk_path, a.member_name, a.options, progress);
  writer.set_comment(comment_);
  // The permission bits of the original, including setuid, setgid and sticky, are passed on.
  writer.finish(st.st_mode & 07777, progress);
}

}  // namespace vortel::zip
