/*
 * Reads one folder with opendir and readdir into a vector of items, stat-ing each entry once, and
 * serves them as a flat table of four columns. read() rebuilds the whole list inside a model
 * reset; setFolder and setShowHidden both call it, and sort() reorders the same items inside
 * another reset. Names are kept as fromBytes strings, and full paths are rebuilt by joining the
 * folder and the name.
 */
#include "app/platform/NativeFolderModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QCollator>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QIcon>
#include <QLocale>
#include <QMimeDatabase>

#include <algorithm>
#include <memory>

#include "app/platform/NativePath.h"

namespace {

// Avoids a doubled slash at the root: "/" and "etc" give "/etc", while "/home" and "u" give
// "/home/u".
QString joined(const QString& folder, const QString& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const QString& path) {
  struct stat st {};
  return ::stat(native::toBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The kind is guessed from the extension alone, without reading the file; its description is what
// the Type column shows and sorts by.
QString kindOf(const QString& name, bool folder) {
  static const QMimeDatabase types;
  if (folder) return types.mimeTypeForName("inode/directory").comment();
  return types.mimeTypeForFile(native::shown(name), QMimeDatabase::MatchExtension).comment();
}

}  // namespace

bool NativeFolderModel::setFolder(const QString& path) {
  if (!isFolder(path)) return false;
  // On failure folder_ and the items stay as they were.
  folder_ = path;
  read();
  return true;
}

void NativeFolderModel::setShowHidden(bool show) {
  showHidden_ = show;
  read();
}

void NativeFolderModel::read() {
  beginResetModel();
  items_.clear();
  const QByteArray folder = native::toBytes(folder_);
  // A folder that cannot be opened leaves dir null, so the loop is skipped and the list stays
  // empty.
  const std::unique_ptr<DIR, decltype(&::closedir)> dir(::opendir(folder.constData()), &::closedir);
  while (dir) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const QByteArray name(entry->d_name);
    // With hidden items off, every name that starts with "." is skipped.
    if (name == "." || name == ".." || (!showHidden_ && name.startsWith('.'))) continue;
    const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
    struct stat st {};
    // A link is shown as what it leads to; a link to nothing as itself.
    if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0) continue;
    Item item;
    item.name = native::fromBytes(name);
    item.folder = S_ISDIR(st.st_mode);
    // Only regular files have a size; -1 makes the Size column blank and sorts before every real
    // size.
    item.size = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
    item.modified = QDateTime::fromSecsSinceEpoch(st.st_mtime);
    items_.push_back(std::move(item));
  }
  // Sorting happens inside the reset, so the view never sees the items unsorted.
  sortItems();
  endResetModel();
}

void NativeFolderModel::sort(int column, Qt::SortOrder order) {
  // The column and order are kept, so the next read() sorts the same way.
  sortColumn_ = column;
  sortOrder_ = order;
  beginResetModel();
  sortItems();
  endResetModel();
}

void NativeFolderModel::sortItems() {
  QCollator collator;
  // Numeric mode puts "file2" before "file10"; case is ignored.
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto byName = [&](const Item& a, const Item& b) {
    return collator.compare(native::shown(a.name), native::shown(b.name)) < 0;
  };
  // Ties in the chosen column fall back to the name: two files of 4096 bytes sorted by size are
  // ordered by name.
  const auto before = [&](const Item& a, const Item& b) {
    switch (sortColumn_) {
      case kSize:
        if (a.size != b.size) return a.size < b.size;
        break;
      case kKind: {
        const int kind = collator.compare(kindOf(a.name, a.folder), kindOf(b.name, b.folder));
        if (kind != 0) return kind < 0;
        break;
      }
      case kDate:
        if (a.modified != b.modified) return a.modified < b.modified;
        break;
      default: break;
    }
    return byName(a, b);
  };
  // Folders come first whichever way the items are sorted, as in the desktop's file panels.
  std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
    if (a.folder != b.folder) return a.folder;
    // Descending order swaps the arguments, so name ties are reversed too, while the folder check
    // above keeps folders first either way.
    return sortOrder_ == Qt::AscendingOrder ? before(a, b) : before(b, a);
  });
}

QString NativeFolderModel::filePath(const QModelIndex& index) const {
  if (!index.isValid() || size_t(index.row()) >= items_.size()) return QString();
  return joined(folder_, items_[size_t(index.row())].name);
}

bool NativeFolderModel::isDir(const QModelIndex& index) const {
  return index.isValid() && size_t(index.row()) < items_.size() && items_[size_t(index.row())].folder;
}

// A linear scan that compares exact strings, so `path` must be in the same absolute, clean form as
// joined() gives.
QModelIndex NativeFolderModel::indexOf(const QString& path) const {
  for (size_t row = 0; row < items_.size(); ++row) {
    if (joined(folder_, items_[row].name) == path) return index(int(row), kName);
  }
  return {};
}

// A flat table: no row has children.
int NativeFolderModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

int NativeFolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant NativeFolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= items_.size()) return {};
  const Item& item = items_[size_t(index.row())];
  if (role == Qt::DecorationRole && index.column() == kName) {
    static const QFileIconProvider icons;
    // Icons are generic, one for folders and one for everything else.
    return icons.icon(item.folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kSize) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kName: return native::shown(item.name);
    // Powers of 1024 with one decimal: 1536 bytes shows as "1.5 KB"; items without a size show
    // nothing.
    case kSize: return item.size < 0 ? QString() : QLocale().formattedDataSize(item.size, 1, QLocale::DataSizeTraditionalFormat);
    case kKind: return kindOf(item.name, item.folder);
    case kDate: return QLocale().toString(item.modified, QLocale::ShortFormat);
    default: return {};
  }
}

QVariant NativeFolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Qt's own titles of these columns, with their translations.
  switch (section) {
    case kName: return QCoreApplication::translate("QFileSystemModel", "Name");
    case kSize: return QCoreApplication::translate("QFileSystemModel", "Size");
    case kKind: return QCoreApplication::translate("QFileSystemModel", "Type", "All other platforms");
    case kDate: return QCoreApplication::translate("QFileSystemModel", "Date Modified");
    default: return {};
  }
}
