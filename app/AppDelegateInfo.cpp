// What the archive information sheet reads about the open archive.
#include <sys/stat.h>

#include <QMainWindow>

#include "app/AppDelegate.h"
#include "app/voArchiveInfo.h"
#include "app/platform/NativePath.h"

QString AppDelegate::current_file_name() const { return session._currentArchive.isEmpty() ? QString("N/A") : session._currentArchive; }

QString AppDelegate::current_engine_name() {
  switch (session._file_open) {
    case kEngineNone: return "N/A";
    case kEngineZip: return getLocMsg("Vortel PKZIP Engine");
    case kEngineTar: return getLocMsg("Universal Engine");
    case kEngineRar: return getLocMsg("RAR! Engine");
    case kEngineSevenZip: return getLocMsg("DIDA Engine");
  }
  return "(N/A)";
}

uint64_t AppDelegate::current_archive_size() const {
  // Without an archive there is no file to measure, not even one named like the placeholder. An
  // archive opened through a link is measured where the link leads.
  struct stat info {};
  if (session._currentArchive.isEmpty() || ::stat(native::toBytes(session._currentArchive).constData(), &info) != 0) return 0;
  return uint64_t(info.st_size);
}

uint64_t AppDelegate::current_total_items() const { return session._total_items; }
uint64_t AppDelegate::current_total_files() const { return session._total_files; }
uint64_t AppDelegate::current_total_folders() const { return session._total_folders; }
uint64_t AppDelegate::current_uncompressed_size() const { return session._total_uncompressed_size; }

void AppDelegate::tbtnInfoClicked() { outlets._archiveinfo->showModal(outlets.window); }
