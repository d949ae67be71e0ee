/*
 * Shows the open archive's facts as a two-column read-only table. The sheet owns the row vector,
 * and voArchiveInfoModel holds only a reference to it, so windowDidLoad rebuilds the vector and
 * then calls reload to make the table read it again. showModal runs windowDidLoad before every
 * showing, so the rows and their translations follow the current archive and language.
 */
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include "app/voArchiveInfo.h"

#include "app/AppDelegate.h"
#include "app/platform/NativePath.h"
#include "app/platform/UiLoader.h"

// The two columns "item" and "details" over the sheet's rows.
class voArchiveInfoModel : public QAbstractTableModel {
 public:
  // rows_ must outlive the model; the sheet passes its own _details, which is declared before
  // model_ and so already exists here.
  explicit voArchiveInfoModel(const std::vector<std::pair<QString, QString>>& rows, QObject* parent)
      : QAbstractTableModel(parent), rows_(rows) {}

  // An empty reset is enough: the data lives in the referenced vector, and the reset makes
  // attached views ask rowCount and data again.
  void reload() {
    beginResetModel();
    endResetModel();
  }

  // A flat table: only the invisible root has children.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || index.row() >= int(rows_.size())) return {};
    const auto& row = rows_[size_t(index.row())];
    return index.column() == 0 ? row.first : row.second;
  }

  // Enabled, but neither selectable nor editable.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) return {};
    return titles_[section];
  }

  // Only the two horizontal titles can be replaced, and only through EditRole; the view is told
  // through headerDataChanged.
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override {
    if (orientation != Qt::Horizontal || role != Qt::EditRole || section < 0 || section > 1) return false;
    titles_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
  }

 private:
  const std::vector<std::pair<QString, QString>>& rows_;
  QString titles_[2] = {"Item", "Details"};
};

voArchiveInfo::voArchiveInfo(AppDelegate& owner)
    : Sheet("voArchiveInfo"),
      tvDetails(requireOutlet<QTableView>(window(), "tvDetails")),
      owner_(owner),
      model_(new voArchiveInfoModel(_details, tvDetails)),
      title_(window()->windowTitle()) {
  tvDetails->setModel(model_);
  tvDetails->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // Each row keeps at least one line of text plus 8 pixels of room.
  tvDetails->verticalHeader()->setMinimumSectionSize(tvDetails->fontMetrics().height() + 8);
  // A long path wraps onto more lines of its row rather than losing its middle.
  tvDetails->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tvDetails->setStyleSheet("QTableView { background: transparent; }");
  QObject::connect(requireOutlet<QPushButton>(window(), "btnClose"), &QPushButton::clicked, window(),
                   [this] { btnCloseClicked(); });
  // Escape ends the sheet as Close does.
  QObject::connect(window(), &QDialog::rejected, window(), [this] { hideModal(); });
}

void voArchiveInfo::windowDidLoad() {
  owner_.localizeNib("voArchiveInfo", window());
  // title_ was read in the constructor, before any translation, so each showing translates from
  // the English title rather than from the previous translation.
  window()->setWindowTitle(owner_.getNibLocString("voArchiveInfo", title_));
  const voHelp help;
  const QString archive = owner_.current_file_name();
  _details = {
      {owner_.getLocMsg("File Name"), native::shown(archive)},
      {owner_.getLocMsg("Loaded Using"), owner_.current_engine_name()},
      {owner_.getLocMsg("Compressed Size"),
       help.stringForFileSize(owner_.current_archive_size(), [this](const QString& english) {
         // The unit words of the size text are translated through the same message table.
         return owner_.getLocMsg(english);
       })},
      {owner_.getLocMsg("Total Items"), help.stringForNumber(owner_.current_total_items())},
      {owner_.getLocMsg("Number of Files"), help.stringForNumber(owner_.current_total_files())},
      {owner_.getLocMsg("Number of Folders"), help.stringForNumber(owner_.current_total_folders())},
      {owner_.getLocMsg("Ownership Information"), owner_.getLocMsg("None found embedded")},
  };
  model_->reload();
}

void voArchiveInfo::showModal(QWidget* parent) {
  if (showing()) return;
  windowDidLoad();
  beginSheet(parent);
}

void voArchiveInfo::hideModal() { endSheet(); }
