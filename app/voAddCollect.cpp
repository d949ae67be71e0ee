#include "app/voAddCollect.h"

#include <QDir>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/AppDelegate.h"
#include "app/platform/NativePath.h"
#include "engines/fileEnum.h"

namespace {

// How many skipped items an alert names before it stops listing them.
constexpr int kSkippedShown = 10;

QString lastComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
  return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

// stat() or lstat() of a path; false when it cannot be read.
bool statOf(const QString& path, struct stat& st, bool followLink) {
  const QByteArray file = native::toBytes(path);
  return (followLink ? ::stat(file.constData(), &st) : ::lstat(file.constData(), &st)) == 0;
}

// `path` below the walked folder `root` as the walk names it, without the leading "/".
std::string inside(const std::string& path, size_t rootLength) {
  const size_t start = std::min(path.find_first_not_of('/', rootLength), path.size());
  return path.substr(start);
}

// Adds the folders that hold `relative` ("" for the walked folder itself).
void addHolders(std::set<std::string>& holding, const std::string& relative) {
  holding.insert(std::string());
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    holding.insert(relative.substr(0, slash));
  }
}

void collectFolder(const QString& path, const QString& currentPath, voAddResult& result) {
  const QString folderVirtual = AppDelegate::joinedPath(currentPath, lastComponent(path));
  result.folders.emplace_back(path, folderVirtual);
  const std::string root = native::toStdString(path);
  std::vector<fileEntry> entries;
  std::vector<std::string> leftOut, folders;
  fileEnum().enumAtPath(root, entries, &leftOut, &folders);
  for (const std::string& item : leftOut) result.skipped << native::fromBytes(item);
  // A folder needs an entry of its own when nothing taken lies below it.
  std::set<std::string> holding;
  for (const fileEntry& entry : entries) {
    const QString diskPath = native::fromBytes(entry.filePath());
    // A link inside a chosen folder could lead anywhere: it is left out, not followed.
    struct stat item {};
    if (!statOf(diskPath, item, false) || !S_ISREG(item.st_mode)) {
      result.skipped << diskPath;
      continue;
    }
    const std::string relative = inside(entry.filePath(), root.size());
    addHolders(holding, relative);
    result.items.push_back({AppDelegate::joinedPath(folderVirtual, native::fromBytes(relative)), diskPath,
                            static_cast<uint64_t>(std::max<int64_t>(entry.fileSize(), 0))});
  }
  for (const std::string& folder : folders) addHolders(holding, inside(folder, root.size()));
  if (!holding.count(std::string())) result.emptyFolders.push_back({folderVirtual, path, 0});
  for (const std::string& folder : folders) {
    const std::string relative = inside(folder, root.size());
    if (holding.count(relative)) continue;
    result.emptyFolders.push_back(
        {AppDelegate::joinedPath(folderVirtual, native::fromBytes(relative)), native::fromBytes(folder), 0});
  }
}

}  // namespace

voAddResult collectPendingItems(const QStringList& paths, const QString& currentPath, const std::atomic<bool>& stop) {
  voAddResult result;
  for (const QString& chosen : paths) {
    if (stop) break;
    const QString path = QDir::cleanPath(chosen);
    struct stat st {}, own {};
    const bool exists = statOf(path, st, true);
    if (exists && S_ISDIR(st.st_mode)) {
      collectFolder(path, currentPath, result);
    } else if (exists ? !S_ISREG(st.st_mode) : statOf(path, own, false)) {
      // Neither a file nor a folder, or a link that leads nowhere.
      result.skipped << path;
    } else {
      // A path that is gone is kept as a file: its adding reports it.
      result.items.push_back(
          {AppDelegate::joinedPath(currentPath, lastComponent(path)), path, exists ? uint64_t(st.st_size) : 0});
    }
  }
  return result;
}

QString skippedItemsList(const QStringList& skipped) {
  QStringList shown = skipped.mid(0, kSkippedShown);
  if (skipped.size() > kSkippedShown) shown << QStringLiteral("…");
  return shown.join('\n');
}
