#pragma once
// What removing, encrypting and adding share.
#include <QString>

#include <functional>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voSuperFileList.h"

class vo_zip_archive;

namespace edit {

// The ZIP engine of the open archive; null when none is open or it is of another kind.
vo_zip_archive* zipEngine(AppDelegate& app);

// `folder` when the tree has it, else its nearest parent that it has ("/" at the latest).
QString existingFolder(const voSuperFileList& tree, QString folder);

// On an editing worker: lists the archive again, runs `afterListing` there, and then shows
// `folder`, or what remains of it.
void listAgainAndShow(AppDelegate& app, WindowOperation& operation, vo_archive_handler* engine,
                      const QString& archiveName, uint64_t serial, const QString& folder,
                      std::function<void()> afterListing = {});

// After a failed change: when another program replaced or changed the archive meanwhile, the
// engine reads it again and the window lists what is on disk now.
void listAgainIfReplaced(AppDelegate& app, WindowOperation& operation, vo_zip_archive* engine,
                         const QString& archiveName, uint64_t serial, const QString& folder);

// `text`, and below it why the engine failed, when it said.
QString withReason(AppDelegate& app, const QString& text, const vo_failure& failure);

}  // namespace edit
