/*
 * Loads the welcome dialog from its layout, looks up the check box, headline and two buttons, and
 * wires their clicks to the member handlers. The dialog is the context of each connection, so the
 * connections end with it. showSheet parents the dialog under the main window without modality,
 * fills the check box from the stored setting, localizes and centres the dialog, then shows it.
 * The object deletes the dialog when it is destroyed.
 */
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

#include "app/voWelcome.h"

#include "app/AppDelegate.h"
#include "app/platform/UiLoader.h"

namespace {

QDialog* loadWindow() {
  auto* window = qobject_cast<QDialog*>(loadLayout("voWelcome"));
  // Every later call assumes a dialog, so a layout of any other type stops the program here.
  if (!window) qFatal("Layout voWelcome is not a dialog");
  window->setWindowModality(Qt::NonModal);
  return window;
}

}  // namespace

voWelcome::voWelcome(AppDelegate& app)
    : cbShowAtStart(nullptr), lblHero(nullptr), btnOpen(nullptr), btnClose(nullptr), app_(app), window_(loadWindow()) {
  cbShowAtStart = requireOutlet<QCheckBox>(window_, "cbShowAtStart");
  lblHero = requireOutlet<QLabel>(window_, "lblHero");
  btnOpen = requireOutlet<QPushButton>(window_, "btnOpen");
  btnClose = requireOutlet<QPushButton>(window_, "btnClose");
  QObject::connect(cbShowAtStart, &QCheckBox::clicked, window_, [this] { cbShowAtStartClicked(); });
  QObject::connect(btnOpen, &QPushButton::clicked, window_, [this] { btnOpenClicked(); });
  QObject::connect(btnClose, &QPushButton::clicked, window_, [this] { btnCloseClicked(); });
}

voWelcome::~voWelcome() { delete window_; }

void voWelcome::showSheet(QWidget* mainWindow) {
  // It stays above the main window but never blocks it.
  if (mainWindow && window_->parentWidget() != mainWindow) {
    window_->setParent(mainWindow, window_->windowFlags() | Qt::Dialog);
    window_->setWindowModality(Qt::NonModal);
  }
  cbShowAtStart->setChecked(voHelp().isPref("vortel.welcome"));
  app_.localizeWindow("voWelcome", window_);
  // The headline may also come from the message table.
  lblHero->setText(app_.getLocMsg(lblHero->text()));
  window_->adjustSize();
  // Centred on the main window's frame while that is visible, otherwise on the screen's free area.
  // With neither, the rect is invalid and the position is left as it is.
  const QRect area = mainWindow && mainWindow->isVisible() ? mainWindow->frameGeometry()
                     : window_->screen()                   ? window_->screen()->availableGeometry()
                                                           : QRect();
  if (area.isValid()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(area.center());
    window_->move(frame.topLeft());
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void voWelcome::cbShowAtStartClicked() { voHelp().setPref("vortel.welcome", cbShowAtStart->isChecked()); }

void voWelcome::btnOpenClicked() {
  window_->close();
  app_.tbtnOpenArchiveClicked();
}

void voWelcome::btnCloseClicked() { window_->close(); }
