#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

class AppDelegate;

// The welcome window shown at start: a normal window beside the main window, never modal.
// Its check box writes the setting at the moment it is clicked.
class voWelcome {
 public:
  explicit voWelcome(AppDelegate& app);
  ~voWelcome();
  voWelcome(const voWelcome&) = delete;
  voWelcome& operator=(const voWelcome&) = delete;

  QDialog* window() const { return window_; }

  void showSheet(QWidget* mainWindow);
  void cbShowAtStartClicked();
  void btnOpenClicked();
  void btnCloseClicked();

  QCheckBox* cbShowAtStart;
  QLabel* lblHero;
  QPushButton* btnOpen;
  QPushButton* btnClose;

 private:
  AppDelegate& app_;
  QPointer<QDialog> window_;
};
