#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/voHelp.h"

// One row of a folder listing: a child of the folder shown, or the ".." row.
struct voFileRow {
  QString name;                  // ".." for the parent row
  QString path;                  // the row path in the tree
  bool folder = false;           // folders and the ".." row
  std::optional<int64_t> date;   // seconds since 1970; none for folders
  std::optional<uint64_t> size;  // none for folders
};

// The five columns of a folder listing (icon, name, date, size, kind) over rows that the
// owner gives in their final order: the view never sorts.
class voFileTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kIcon, kName, kDate, kSize, kKind, kColumnCount };

  // `localize` translates the kind texts ("Folder", "File", ...).
  explicit voFileTableModel(std::function<QString(const QString&)> localize, QObject* parent = nullptr);

  // A model made for `table` and set on it, with the icon cell and the column widths both file
  // tables share; the date and kind columns get the widths given.
  static voFileTableModel* installOn(QTableView* table, std::function<QString(const QString&)> localize,
                                     int dateWidth, int kindWidth);

  void setRows(std::vector<voFileRow> rows);
  const std::vector<voFileRow>& rows() const { return rows_; }

  // The column identifiers "icon", "name", "date", "size" and "kind".
  static QString identifier(int column);
  // The texts of one cell as the table shows them; exposed for tests.
  QString dateText(const voFileRow& row) const;
  QString sizeText(const voFileRow& row) const;
  QString kindText(const voFileRow& row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Every row but ".." can be dragged.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

 private:
  QIcon icon(const voFileRow& row) const;

  std::function<QString(const QString&)> localize_;
  std::vector<voFileRow> rows_;
  QString titles_[kColumnCount];
  voHelp help_;
  mutable QHash<QString, QIcon> icons_;     // by type
  mutable QHash<QString, QString> kinds_;   // by extension
};
