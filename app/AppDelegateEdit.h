#pragma once
// What removing, encrypting and adding share.
#include <QString>

#include <functional>

#include "app/AppDelegate.h"
#include "app/voSuperFileList.h"

class vo_zip_archive;

namespace edit {

// The ZIP engine of the open archive; null when none is open or it is of another kind.
vo_zip_archive* zipEngine(AppDelegate& app);

// `folder` when the tree has it, else its nearest parent that it has ("/" at the latest).
QString existingFolder(const voSuperFileList& tree, QString folder);

// On an editing worker: lists the archive again, runs `afterListing` there, and then shows
// `folder`, or what remains of it.
void listAgainAndShow(AppDelegate& app, vo_archive_handler* engine, const QString& archiveName, uint64_t serial,
                      const QString& folder, std::function<void()> afterListing = {});

}  // namespace edit
