#pragma once
#include <QString>
#include <QTableView>

#include <utility>
#include <vector>

#include "app/platform/Sheet.h"

class AppDelegate;
class voArchiveInfoModel;

// The archive information sheet: seven read-only rows about the open archive, read from the
// application delegate afresh at every showing.
class voArchiveInfo : public Sheet {
 public:
  explicit voArchiveInfo(AppDelegate& owner);

  void showModal(QWidget* parent);
  void hideModal();
  void btnCloseClicked() { hideModal(); }
  // Translates the sheet and rebuilds its rows.
  void windowDidLoad();

  // Each row: the translated label ("item") and its value ("details").
  const std::vector<std::pair<QString, QString>>& details() const { return _details; }

  QTableView* tvDetails;

 private:
  AppDelegate& owner_;
  std::vector<std::pair<QString, QString>> _details;
  voArchiveInfoModel* model_;
  QString title_;  // the window title in English
};
