#pragma once
#include <QLabel>
#include <QPushButton>

#include "app/platform/Sheet.h"
#include "app/voTextField.h"

class AppDelegate;

// The disk-usage sheet: removes the temporary files left by viewing, and links to the page of
// the maker's other product. The Remove button and the no-files notice follow the temporary
// files of the moment at every showing.
class voDiskUsage : public Sheet {
 public:
  explicit voDiskUsage(AppDelegate& app);

  void showModal(QWidget* parent);
  void hideModal();
  void btnCloseClicked();
  void btnRemoveTempClicked();
  void lblReclaimMoreClicked();

  voTextField* lblReclaimMore;
  QPushButton* btnRemoveTemp;
  QLabel* lblNoFiles;
  QPushButton* btnClose;

 private:
  void refresh();

  AppDelegate& app_;
};
