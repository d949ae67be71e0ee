#pragma once
#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <vector>

// The items of one folder as the file system names them, names that are not UTF-8 included
// (Qt's file system model leaves those out). Columns: name, size, kind, date modified. Read when
// the folder is set; names keep their bytes (native::fromBytes) and are shown readable.
class NativeFolderModel : public QAbstractTableModel {
 public:
  enum Column { kName, kSize, kKind, kDate, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  // Lists `path`; false, and nothing changed, when it is not a folder that can be read.
  bool setFolder(const QString& path);
  QString folder() const { return folder_; }
  // Lists the folder again, with or without the items whose names begin with ".".
  void setShowHidden(bool show);
  bool showHidden() const { return showHidden_; }

  QString filePath(const QModelIndex& index) const;
  bool isDir(const QModelIndex& index) const;
  // The row of `path` when it is an item of the folder shown; invalid otherwise.
  QModelIndex indexOf(const QString& path) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  struct Item {
    QString name;
    bool folder = false;
    qint64 size = -1;  // -1 for what has no size of its own (folders, FIFOs, links to nothing)
    QDateTime modified;
  };
  void read();
  void sortItems();

  QString folder_;
  bool showHidden_ = false;
  std::vector<Item> items_;
  int sortColumn_ = kName;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};
