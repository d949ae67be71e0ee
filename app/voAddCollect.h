#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// One item found by an add request: where it goes in the tree and where it is on disk.
struct voPendingItem {
  QString virtualPath;
  QString diskPath;
  uint64_t size = 0;
};

// What one add request found, collected away from the tree and put into it on the GUI thread.
// The new-archive window and adding to an open ZIP both go by it, so that both take the same.
struct voAddResult {
  std::vector<voPendingItem> items;
  // Folders with nothing taken below them, kept as folder entries (size 0).
  std::vector<voPendingItem> emptyFolders;
  QStringList skipped;  // disk paths that are neither regular files nor folders, or links inside folders
  // Disk folders that were added, with the virtual folder each became.
  std::vector<std::pair<QString, QString>> folders;
};

// Walks the disk paths of one add request for the folder `currentPath` of the tree. A chosen
// path is taken as it is named (a link to a folder is walked, a link to nothing is left out);
// inside a folder, links are not followed and only regular files and folders are taken. Stops
// early when `stop` is set. Any thread.
voAddResult collectPendingItems(const QStringList& paths, const QString& currentPath, const std::atomic<bool>& stop);

// The skipped paths as the "Some Items Were Not Added" alert lists them: the first few, one a
// line, and an ellipsis for the rest.
QString skippedItemsList(const QStringList& skipped);
