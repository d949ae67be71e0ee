/*
 * Lists one folder at a time through NativeFolderModel in a tree view, with a location line, an up
 * button and a list of places beside it, and lets the user pick files and folders together. Every
 * way of moving (up, a typed location, a place, activating a folder row) goes through setFolder,
 * which empties the selection, shows the path and refreshes the default button. That button is
 * enabled only while a row is selected, and accepting still needs selectedPaths() to be non-empty.
 * chooseFilesAndFolders opens the dialog without blocking, deletes it on close and hands the
 * selected paths to its callback only after acceptance.
 */
#include "app/platform/FileChooser.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/platform/NativeFolderModel.h"
#include "app/platform/NativePath.h"

namespace {

// The text before the last slash, and "/" when the slash is the first character or there is none:
// "/home/a/b" gives "/home/a", "/home" gives "/".
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString startFolder() {
  const QString desktop = QDir::home().filePath("Desktop");
  return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

}  // namespace

FileChooserDialog::FileChooserDialog(QWidget* parent, const QString& title, const QString& prompt)
    : QDialog(parent),
      model_(new NativeFolderModel(this)),
      view_(new QTreeView),
      location_(new QLineEdit),
      places_(new QListWidget),
      ok_(nullptr) {
  setObjectName("FileChooser");
  setWindowTitle(title);
  setSizeGripEnabled(true);
  resize(760, 480);

  auto* up = new QToolButton;
  up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up->setAutoRaise(true);
  connect(up, &QToolButton::clicked, this, [this] { setFolder(parentOf(folder())); });
  connect(location_, &QLineEdit::returnPressed, this, [this] {
    const QString text = location_->text();
    // Relative text is taken against the folder shown, not the process's current folder: "a/../b"
    // typed in "/home/u" gives "/home/u/b".
    const QString typed = QDir::cleanPath(text.startsWith('/') ? text : folder() + '/' + text);
    // When neither the path nor its parent is a folder, nothing changes and the typed text stays
    // in the line.
    if (setFolder(typed)) return;
    // A file's path shows its folder with the file selected.
    if (setFolder(parentOf(typed))) select({typed});
  });
  auto* top = new QHBoxLayout;
  top->addWidget(up);
  top->addWidget(location_, 1);

  // Each place keeps its path under Qt::UserRole, which the click handler below reads back.
  addPlace(QDir::homePath());
  const QString desktop = QDir::home().filePath("Desktop");
  if (QFileInfo(desktop).isDir()) addPlace(desktop);
  addPlace(QDir::rootPath());
  connect(places_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { setFolder(item->data(Qt::UserRole).toString()); });

  view_->setModel(model_);
  view_->setRootIsDecorated(false);
  view_->setItemsExpandable(false);
  view_->setSortingEnabled(true);
  view_->sortByColumn(0, Qt::AscendingOrder);
  // Extended selection lets files and folders be picked together; selecting a folder row does not
  // open it, only activating it does.
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->header()->setStretchLastSection(false);
  view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // The model's default width cuts off longer column titles ("Date Modified", "Änderungsdatum").
  for (int column = 1; column < model_->columnCount(); ++column)
    view_->header()->resizeSection(
        column, std::max(view_->header()->sectionSize(column), view_->header()->sectionSizeHint(column)));
  connect(view_, &QTreeView::activated, this, &FileChooserDialog::activated);
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileChooserDialog::updateOk);

  auto* split = new QSplitter;
  split->addWidget(places_);
  split->addWidget(view_);
  split->setStretchFactor(1, 1);
  split->setSizes({150, 610});

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // ok_ must be set before setFolder(startFolder()) further down, because setFolder calls
  // updateOk, which uses it.
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(prompt);
  // The dialog stays open when nothing is selected.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!selectedPaths().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Hidden items stay out of the way until asked for, as in the desktop's own file panels.
  auto* hidden = new QShortcut(QKeySequence("Ctrl+H"), this);
  connect(hidden, &QShortcut::activated, this, [this] {
    model_->setShowHidden(!model_->showHidden());
    // The model reset empties the selection without a selectionChanged signal, so the button is
    // refreshed here.
    updateOk();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split, 1);
  layout->addWidget(buttons);

  // The first folder is opened last, once every widget and ok_ exist.
  setFolder(startFolder());
  view_->setFocus();
}

void FileChooserDialog::addPlace(const QString& path) {
  // The root keeps "/" as its name, since QFileInfo gives it an empty file name.
  const QString name = path == QDir::rootPath() ? path : QFileInfo(path).fileName();
  static const QFileIconProvider icons;
  auto* item = new QListWidgetItem(icons.icon(QFileInfo(path)), name, places_);
  item->setData(Qt::UserRole, path);
  item->setToolTip(path);
}

QString FileChooserDialog::folder() const { return model_->folder(); }

bool FileChooserDialog::setFolder(const QString& path) {
  // Unlike the location line, a relative path here is taken against the process's current folder:
  // "docs" with current folder "/home/u" gives "/home/u/docs".
  const QString absolute = QDir::cleanPath(path.startsWith('/') ? path : QDir::currentPath() + '/' + path);
  // On failure the selection and the location text stay as they were.
  if (!model_->setFolder(absolute)) return false;
  view_->selectionModel()->clearSelection();
  location_->setText(native::shown(absolute));
  updateOk();
  return true;
}

void FileChooserDialog::select(const QStringList& paths) {
  QItemSelection selection;
  for (const QString& path : paths) {
    // The cleaned path must match the model's joined folder and name exactly; paths outside the
    // folder shown are skipped, and an empty list clears the selection.
    const QModelIndex index = model_->indexOf(QDir::cleanPath(path));
    if (index.isValid()) selection.select(index, index);
  }
  view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QStringList FileChooserDialog::selectedPaths() const {
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  // selectedRows comes in the order the rows were picked; sorting by row gives the order shown, so
  // picking row 5 and then row 2 answers row 2 first.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList paths;
  for (const QModelIndex& row : rows) paths << model_->filePath(row);
  return paths;
}

// A folder opens in place; a file accepts the dialog with whatever is selected.
void FileChooserDialog::activated(const QModelIndex& index) {
  if (model_->isDir(index)) {
    setFolder(model_->filePath(index));
  } else if (!selectedPaths().isEmpty()) {
    accept();
  }
}

void FileChooserDialog::updateOk() { ok_->setEnabled(!view_->selectionModel()->selectedRows().isEmpty()); }

// Addresses that are not local files are dropped.
QStringList chosenPaths(const QFileDialog& panel) {
  QStringList paths;
  for (const QUrl& url : panel.selectedUrls()) {
    if (url.isLocalFile()) paths << native::fromUrl(url);
  }
  return paths;
}

void chooseFilesAndFolders(QWidget* parent, const QString& title, const QString& prompt,
                           std::function<void(const QStringList&)> chosen) {
  // The dialog sits on the parent's top-level window: window-modal there, and application-modal
  // when there is no parent.
  auto* dialog = new FileChooserDialog(parent ? parent->window() : nullptr, title, prompt);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    // Cancel, Escape or closing the window skip the callback, as does a null `chosen` or an empty
    // selection.
    if (result != QDialog::Accepted) return;
    const QStringList paths = dialog->selectedPaths();
    if (!paths.isEmpty() && chosen) chosen(paths);
  });
  // open() returns at once; the callback runs later, from the finished signal.
  dialog->open();
}
