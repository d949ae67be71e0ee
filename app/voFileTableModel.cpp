/*
 * Serves a folder listing to a table view. The owner hands over finished rows through setRows, and
 * data() turns one row into the value for one column and role each time the view asks. Kind names
 * and icons come from voHelp. They are cached in mutable hashes, keyed by extension or
 * pseudo-type, so many rows of one type cost one system lookup. Header titles start in English and
 * can be replaced through setHeaderData. installOn creates a model, sets it on a table, adds the
 * icon delegate and applies the shared column layout.
 */
#include "app/voFileTableModel.h"

#include <QDateTime>
#include <QHeaderView>
#include <QFileInfo>
#include <QLocale>

#include "app/platform/NativePath.h"
#include "app/voIconCellDelegate.h"

namespace {

// Gives the text after the last dot of the last path component. For "dir/a.txt", slash is 3 and
// dot is 5, which gives "txt". For "dir/.profile", dot 4 is not past slash+1, so a name that
// starts with a dot has no extension. For "a.b/c", dot 1 lies before the slash, which gives an
// empty string.
QString extensionOf(const QString& name) {
  const int slash = name.lastIndexOf('/');
  const int dot = name.lastIndexOf('.');
  return dot > slash + 1 ? name.mid(dot + 1) : QString();
}

}  // namespace

voFileTableModel::voFileTableModel(std::function<QString(const QString&)> localize, QObject* parent)
    : QAbstractTableModel(parent), localize_(std::move(localize)) {
  // Only four titles are set, so the icon column keeps an empty title. setHeaderData can replace
  // any of them, for example with translations.
  titles_[kName] = "Name";
  titles_[kDate] = "Date Modified";
  titles_[kSize] = "Size";
  titles_[kKind] = "Kind";
}

// A full reset is used because the whole listing changes at once. Views drop their old indexes and
// selection.
void voFileTableModel::setRows(std::vector<voFileRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// A column out of range gives a null string. headerData hands these identifiers out under
// Qt::UserRole.
QString voFileTableModel::identifier(int column) {
  static const char* const kIdentifiers[kColumnCount] = {"icon", "name", "date", "size", "kind"};
  return column >= 0 && column < kColumnCount ? QString(kIdentifiers[column]) : QString();
}

QString voFileTableModel::dateText(const voFileRow& row) const {
  // Rows without a date show "--". Other dates are converted to local time and printed with a
  // two-digit year and a 12-hour clock with AM/PM.
  if (!row.date) return "--";
  const QDateTime local = QDateTime::fromSecsSinceEpoch(*row.date).toLocalTime();
  return QLocale().toString(local, "yy/MM/dd hh:mmAP");
}

QString voFileTableModel::sizeText(const voFileRow& row) const {
  // Only a missing size shows "--". A size of 0 is still formatted through stringForFileSize.
  return row.size ? help_.stringForFileSize(*row.size, localize_) : QString("--");
}

QString voFileTableModel::kindText(const voFileRow& row) const {
  // ".." is tested first because that row is also flagged as a folder. A folder whose path ends in
  // ".app" is named a bundle.
  if (row.name == QLatin1String("..")) return localize_("Parent Folder");
  const QString extension = extensionOf(row.path);
  if (row.folder) return localize_(extension == QLatin1String("app") ? "App bundle" : "Folder");
  auto cached = kinds_.constFind(extension);
  // The cache keeps the system's name per extension, including an empty answer. An extension the
  // system does not know therefore asks only once, and then falls back to the localized "File".
  if (cached == kinds_.constEnd()) {
    cached = kinds_.insert(extension, help_.fileTypeName(extension));
  }
  return cached->isEmpty() ? localize_("File") : *cached;
}

QIcon voFileTableModel::icon(const voFileRow& row) const {
  QString type;
  // Folders map to the pseudo-types that tableViewIconForFileType recognizes. Files use their
  // extension, which is empty when there is none and then gives the generic file icon. Each type's
  // icon is looked up once and then served from the cache.
  if (row.folder) {
    type = extensionOf(row.path) == QLatin1String("app") ? "'APPL'" : "'fldr'";
  } else {
    type = extensionOf(row.name);
  }
  auto cached = icons_.constFind(type);
  if (cached == icons_.constEnd()) cached = icons_.insert(type, help_.tableViewIconForFileType(type));
  return *cached;
}

int voFileTableModel::rowCount(const QModelIndex& parent) const {
  // The model is flat: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int voFileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant voFileTableModel::data(const QModelIndex& index, int role) const {
  // A row past the end gives an empty value instead of indexing out of range.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const voFileRow& row = rows_[index.row()];
  switch (index.column()) {
    case kIcon:
      if (role == Qt::DecorationRole) return icon(row);
      break;
    case kName:
      if (role == Qt::DisplayRole) return native::shown(row.name);
      break;
    case kDate:
      if (role == Qt::DisplayRole) return dateText(row);
      break;
    case kSize:
      if (role == Qt::DisplayRole) return sizeText(row);
      // The size cells are right-aligned, like the size header in headerData.
      if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kKind:
      if (role == Qt::DisplayRole) return kindText(row);
      break;
  }
  return {};
}

Qt::ItemFlags voFileTableModel::flags(const QModelIndex& index) const {
  const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // The ".." row keeps only the default flags, so a press on it cannot start a drag.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || rows_[index.row()].name == "..") {
    return flags;
  }
  return flags | Qt::ItemIsDragEnabled;
}

QVariant voFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers get no text from the model.
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return titles_[section];
  if (role == Qt::UserRole) return identifier(section);
  if (role == Qt::TextAlignmentRole && section == kSize) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool voFileTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  // Only Qt::EditRole on a valid horizontal section is stored. The signal makes the header repaint
  // with the new title.
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount || role != Qt::EditRole) return false;
  titles_[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

voFileTableModel* voFileTableModel::installOn(QTableView* table, std::function<QString(const QString&)> localize,
                                              int dateWidth, int kindWidth) {
  // The table becomes the parent of the model and the delegate, so both are deleted with it.
  auto* model = new voFileTableModel(std::move(localize), table);
  table->setModel(model);
  table->setItemDelegateForColumn(kIcon, new voIconCellDelegate(table));
  QHeaderView* header = table->horizontalHeader();
  // The icon column is fixed at 30 pixels and the name column stretches to take the rest. Turning
  // off last-section stretching lets the kind column keep its given width.
  header->setSectionResizeMode(kIcon, QHeaderView::Fixed);
  header->resizeSection(kIcon, 30);
  header->setSectionResizeMode(kName, QHeaderView::Stretch);
  header->resizeSection(kDate, dateWidth);
  header->resizeSection(kSize, 90);
  header->resizeSection(kKind, kindWidth);
  header->setStretchLastSection(false);
  // Each row is the font's height plus 8 pixels.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
  return model;
}
