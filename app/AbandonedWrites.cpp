/*
 * Passes the ZIP kit's cleanup of abandoned staging folders to the hidden-file journal, which runs
 * both kinds of removal.
 */
#include "app/AbandonedWrites.h"

#include "app/platform/HiddenFileJournal.h"
#include "kits/zip/archive_output.h"

// The count is the journal's answer, returned unchanged.
int removeAbandonedWrites() { return HiddenFileJournal::removeAbandoned(vortel::zip::remove_abandoned_staging_folder); }
