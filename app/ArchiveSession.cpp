/*
 * Keeps one owned engine slot per archive kind, with _archive pointing into the slot in use and
 * _file_open naming its kind; useEngine fills a slot and selects it, and releaseEngines closes the
 * current engine, empties every slot and zeroes the totals.
 */
#include "app/ArchiveSession.h"

#include "app/voSuperFileList.h"

ArchiveSession::ArchiveSession() : _files(std::make_shared<voSuperFileList>()) {}

ArchiveSession::~ArchiveSession() = default;

std::unique_ptr<vo_archive_handler>* ArchiveSession::engineSlot(vo_engine_kind kind) {
  switch (kind) {
    case kEngineZip: return &_zip;
    // Tar archives use the _uni slot; any kind not listed has no slot.
    case kEngineTar: return &_uni;
    case kEngineRar: return &_rar;
    case kEngineSevenZip: return &_svenz;
    default: return nullptr;
  }
}

void ArchiveSession::useEngine(vo_engine_kind kind, std::unique_ptr<vo_archive_handler> engine) {
  std::unique_ptr<vo_archive_handler>* slot = engineSlot(kind);
  // An unknown kind changes nothing, not even the current engine.
  if (!slot) return;
  *slot = std::move(engine);
  _archive = slot->get();
  // A null engine empties its slot and leaves no archive open.
  _file_open = _archive ? kind : kEngineNone;
}

void ArchiveSession::releaseEngines() {
  // The engine in use is closed before every slot is destroyed.
  if (_archive) _archive->close();
  _zip.reset();
  _uni.reset();
  _rar.reset();
  _svenz.reset();
  _archive = nullptr;
  _file_open = 0;
  _total_files = _total_items = _total_folders = _total_uncompressed_size = _total_encrypted_items = 0;
}
