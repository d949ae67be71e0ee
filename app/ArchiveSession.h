#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

#include "engines/engine_factory.h"

class voSuperFileList;

// The open archive: its engines, folder tree and totals, and the state of opening and listing
// it. Owned by AppDelegate; read on the GUI thread unless a field says otherwise.
class ArchiveSession {
 public:
  ArchiveSession();
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // The place of the engine of `kind`; null for none.
  std::unique_ptr<vo_archive_handler>* engineSlot(vo_engine_kind kind);
  // Makes `engine` the engine of the open archive, in the place of its kind.
  void useEngine(vo_engine_kind kind, std::unique_ptr<vo_archive_handler> engine);
  // Closes the engine of the open archive and lets every engine go; the totals go back to zero.
  void releaseEngines();

  // The engines of the open archive and the one that opened it.
  std::unique_ptr<vo_archive_handler> _zip, _uni, _rar, _svenz;
  vo_archive_handler* _archive = nullptr;
  int _file_open = 0;
  QString _currentArchive;
  QString _currentPath = "/";
  // The tree of the open archive; a listing builds a new one and the GUI thread swaps it in.
  std::shared_ptr<voSuperFileList> _files;
  uint64_t _total_items = 0, _total_files = 0, _total_folders = 0, _total_encrypted_items = 0;
  uint64_t _total_uncompressed_size = 0;
  // An open (with its password prompts) or a listing is under way; requests made meanwhile wait.
  bool _populating = false;
  bool _closeAfterPopulate = false;
  bool _opening_file = false;
  QString _pendingOpen;
  // Counts archive openings, so that a late action meant for one archive leaves the next alone.
  std::atomic<uint64_t> _open_serial{0};
  // Missing-volume reports since the last choice in the Open panel (engines report on workers).
  std::atomic<int> _multi_missing{0};
  // The archive of the last open, named by a missing-part alert (set before its listing starts).
  QString _openingArchive;
  // The folder of each viewed entry's copy, by archive and entry path.
  QHash<QString, QString> _viewFolders;
  // Files written for viewing; deleted at quit or from the disk-usage window.
  QStringList _temporaryFiles;
};
