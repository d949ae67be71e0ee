#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class NativeFolderModel;
class QFileDialog;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeView;

// The paths chosen in a file panel, with the bytes of their names: taken from the panel's
// addresses, which keep them where the desktop's own panel is used (its paths do not).
QStringList chosenPaths(const QFileDialog& panel);

// A window-modal chooser on `parent` that picks files and folders together; `chosen` runs on
// the GUI thread with the absolute paths after the default button (its text `prompt`), and not
// at all after Cancel.
void chooseFilesAndFolders(QWidget* parent, const QString& title, const QString& prompt,
                           std::function<void(const QStringList&)> chosen);

// The window of that chooser, found among the parent's children by tests and driven there.
class FileChooserDialog : public QDialog {
  Q_OBJECT
 public:
  FileChooserDialog(QWidget* parent, const QString& title, const QString& prompt);

  QString folder() const;
  // Shows the contents of `path` when it is a folder; false otherwise.
  bool setFolder(const QString& path);
  // Selects the listed items of the folder shown, and nothing else.
  void select(const QStringList& paths);
  // The absolute paths of the selected items, in the order shown.
  QStringList selectedPaths() const;

 private:
  void addPlace(const QString& path);
  void activated(const QModelIndex& index);
  void updateOk();

  NativeFolderModel* model_;
  QTreeView* view_;
  QLineEdit* location_;
  QListWidget* places_;
  QPushButton* ok_;
};
