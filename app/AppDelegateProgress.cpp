// The progress sheet of the main window, alerts, and the engines' callbacks.
#include <QAction>
#include <QMainWindow>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/WindowOperation.h"
#include "app/platform/Alerts.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/voProgress.h"

namespace {

constexpr int kMissingPartCloseDelay = 2000;
constexpr int kEnableButtonsDelay = 1000;

}  // namespace

void AppDelegate::showProgress() {
  // The flag changes at once on the calling thread, while the sheet appears later on the main
  // queue. A second call before the hide does nothing, so each show pairs with one hide.
  if (outlets._progress_showing) return;
  MainQueue::instance().post(this, [this] {
    // New, Open and Close stay disabled while the sheet is up, so no archive can be opened or
    // closed underneath it.
    for (QAction* item : {outlets.miNew.data(), outlets.miOpen.data(), outlets.miClose.data()}) {
      if (item) item->setEnabled(false);
    }
    outlets._progress->showModal(outlets.window, false);
    outlets._progress->reset();
  });
  outlets._progress_showing = true;
}

void AppDelegate::hideProgress() {
  if (!outlets._progress_showing) return;
  MainQueue::instance().post(this, [this] {
    for (QAction* item : {outlets.miNew.data(), outlets.miOpen.data(), outlets.miClose.data()}) {
      if (item) item->setEnabled(true);
    }
    outlets._progress->hideModal();
  });
  outlets._progress_showing = false;
}

void AppDelegate::setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel) {
  // Progress that arrives while no sheet is showing is dropped.
  if (!outlets._progress_showing) return;
  MainQueue::instance().post(this, [this, status, subStatus, percent, canCancel] {
    outlets._progress->setProgress(status, subStatus, percent, canCancel);
  });
}

void AppDelegate::alert(const QString& title, const QString& message) { postAlert(title, message, false); }

void AppDelegate::information(const QString& title, const QString& message) { postAlert(title, message, true); }

void AppDelegate::postAlert(const QString& title, const QString& message, bool information) {
  MainQueue::instance().post(this, [this, title, message, information] {
    // While the progress sheet is up, the alert sits on the sheet's window, so it is not hidden
    // behind the sheet.
    QWidget* parent = outlets._progress_showing ? static_cast<QWidget*>(outlets._progress->window()) : outlets.window.data();
    showAlertSheet(
        parent, title, message, [this] { later(this, kEnableButtonsDelay, [this] { enableMainButtons(); }); },
        information);
  });
}

void AppDelegate::alertModal(const QString& title, const QString& message) { runModalAlert(outlets.window, title, message); }

void AppDelegate::enableMainButtons() {
  MainQueue::instance().post(this, [this] {
    for (QAction* item : {outlets.tbtnNewArchive.data(), outlets.tbtnOpenArchive.data()}) {
      if (item) item->setEnabled(true);
    }
  });
}

std::optional<QString> AppDelegate::uiRequestPassword(bool wasWrong) { return passwordPrompt(wasWrong); }

void AppDelegate::on_archive_handler_password_requested(vo_archive_handler* engine) {
  // These callbacks are passed on to the engine's own delegate. With no engine or no delegate,
  // nothing happens and progress gives true.
  if (engine && engine->delegate) engine->delegate->on_archive_handler_password_requested(engine);
}

void AppDelegate::on_archive_handler_part_missing(vo_archive_handler* engine, const QString& text) {
  if (engine && engine->delegate) engine->delegate->on_archive_handler_part_missing(engine, native::toStdString(text));
}

bool AppDelegate::on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                              const QString& text) {
  if (!engine || !engine->delegate) return true;
  return engine->delegate->on_archive_handler_progress(kind, engine, index, max, native::toStdString(text));
}

void AppDelegate::showMissingPart(vo_archive_handler* engine, const QString& text, uint64_t serial) {
  // The archive's name in the title, the part it lacks below: one alert says both.
  const QString archive = native::shown((session._openingArchive.isEmpty() ? text : session._openingArchive).section('/', -1));
  const QString part = native::shown(text.section('/', -1));
  QString message = getLocMsg(
      "Vortel could not find one or more of the required file parts, or you did not open the first part of the "
      "archive.  Make sure all parts (usually ending in .002, .003, etc) are located in the same folder and try again "
      "by selecting the first part.");
  // A set that cannot name its missing part reports its first one, which the title names already.
  if (part != archive) message += "\n\n" + formatMessage(getLocMsg("Missing part: %@"), {part});
  alert(formatMessage(getLocMsg("%@ is a multipart archive"), {archive}), message);
  // The close runs 2000 ms later and carries the engine and serial, so closeAfterMissingPart can
  // tell whether the same archive is still open.
  later(this, kMissingPartCloseDelay, [this, engine, serial] { closeAfterMissingPart(engine, serial); });
}

void AppDelegate::closeAfterMissingPart(vo_archive_handler* engine, uint64_t serial) {
  // Only the archive the report was about; the close itself waits for a running worker.
  if (session._archive != engine || session._open_serial != serial) return;
  miCloseClicked();
}

void AppDelegate::showResult(const OperationResult& result) {
  // Each entry becomes its own alert, posted in the order the result lists them.
  for (const OperationResult::Words& words : result.words) postAlert(words.title, words.message, words.information);
}
