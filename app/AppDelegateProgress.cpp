// The progress sheet of the main window, alerts, and the engines' callbacks.
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/Alerts.h"
#include "app/platform/MainQueue.h"
#include "app/platform/PerformAndWait.h"
#include "common/secure.h"

namespace {

constexpr int64_t kProgressInterval = 400;  // milliseconds between two shown engine reports
constexpr int kMissingPartCloseDelay = 2000;
constexpr int kEnableButtonsDelay = 1000;

// part x 100 / (whole + 1), without overflow for any 64-bit values, and never above 100.
int percentOf(uint64_t part, uint64_t whole) {
  const auto percent = static_cast<unsigned __int128>(part) * 100 / (static_cast<unsigned __int128>(whole) + 1);
  return percent > 100 ? 100 : static_cast<int>(percent);
}

}  // namespace

void AppDelegate::showProgress() {
  if (_progress_showing) return;
  MainQueue::instance().post(this, [this] {
    for (QAction* item : {miNew.data(), miOpen.data(), miClose.data()}) {
      if (item) item->setEnabled(false);
    }
    _progress->showModal(window, false);
    _progress->reset();
  });
  _progress_showing = true;
}

void AppDelegate::hideProgress() {
  if (!_progress_showing) return;
  MainQueue::instance().post(this, [this] {
    for (QAction* item : {miNew.data(), miOpen.data(), miClose.data()}) {
      if (item) item->setEnabled(true);
    }
    _progress->hideModal();
  });
  _progress_showing = false;
}

void AppDelegate::setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel) {
  _canCancel = canCancel;
  if (!_progress_showing) return;
  MainQueue::instance().post(this, [this, status, subStatus, percent, canCancel] {
    _progress->setProgress(status, subStatus, percent, canCancel);
  });
}

void AppDelegate::alert(const QString& title, const QString& message) {
  MainQueue::instance().post(this, [this, title, message] {
    QWidget* parent = _progress_showing ? static_cast<QWidget*>(_progress->window()) : window.data();
    showAlertSheet(parent, title, message,
                   [this] { QTimer::singleShot(kEnableButtonsDelay, this, [this] { enableMainButtons(); }); });
  });
}

void AppDelegate::alertModal(const QString& title, const QString& message) { runModalAlert(window, title, message); }

void AppDelegate::enableMainButtons() {
  MainQueue::instance().post(this, [this] {
    for (QAction* item : {tbtnNewArchive.data(), tbtnOpenArchive.data()}) {
      if (item) item->setEnabled(true);
    }
  });
}

void AppDelegate::setOverwritePromptDefaults() {
  _overwrite_should_prompt = true;
  _overwrite_prompt_remember = false;
  _overwrite_prompt_result = 1000;
}

void AppDelegate::setFailedPromptDefaults() {
  _failed_prompt_remember = false;
  _failed_prompt_result = 1000;
}

std::optional<QString> AppDelegate::uiRequestPassword() { return passwordPrompt(); }

void AppDelegate::on_archive_handler_password_requested(vo_archive_handler* engine) {
  // An engine asking again after a wrong password has recorded it as its failure.
  _password_was_wrong = engine->last_failure.kind == vo_failure_kind::wrong_password;
  std::optional<QString> answer;
  performOnMainAndWait([this, &answer] { answer = uiRequestPassword(); });
  vortel::secure_wipe(engine->password);
  if (answer) {
    QByteArray utf8 = answer->toUtf8();
    engine->password.assign(utf8.constData(), utf8.size());
    vortel::secure_wipe(utf8.data(), utf8.size());
    wipeString(*answer);
  }
}

void AppDelegate::on_archive_handler_part_missing(vo_archive_handler* engine, const QString& text) {
  ++_multi_missing;
  alert(formatMessage(getLocMsg("%@ is a multipart archive"), {text.section('/', -1)}),
        getLocMsg("Vortel could not find one or more of the required file parts, or you did not open the first part "
                  "of the archive.  Make sure all parts (usually ending in .002, .003, etc) are located in the same "
                  "folder and try again by selecting the first part."));
  const uint64_t serial = _open_serial;
  MainQueue::instance().post(this, [this, engine, serial] {
    QTimer::singleShot(kMissingPartCloseDelay, this, [this, engine, serial] { closeAfterMissingPart(engine, serial); });
  });
}

void AppDelegate::closeAfterMissingPart(vo_archive_handler* engine, uint64_t serial) {
  // Only the archive the report was about; the close itself waits for a running worker.
  if (_archive != engine || _open_serial != serial) return;
  miCloseClicked();
}

bool AppDelegate::on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t index, uint64_t max,
                                              const QString& text) {
  if (kind == 0) return true;
  const int64_t now = clock();
  if (now - _last_progress_update >= kProgressInterval) {
    _last_progress_update = now;
    const int itemPercent = percentOf(index, max);
    if (_multi_extract_mode) {
      const uint64_t current = _multi_extract_current;
      const QString number = _hlp.stringForNumber(current);
      QString subStatus = text.isEmpty() ? formatMessage(getLocMsg("File %@"), {number}) : text;
      if (itemPercent <= 99) subStatus += QString(" %1%").arg(itemPercent);
      setProgress(formatMessage(getLocMsg("Extracted %@ files"), {number}), subStatus,
                  percentOf(current, _multi_extract_total), _canCancel);
    } else if (kind == 2) {
      setProgress(getLocMsg("Encrypting Archive ..."), getLocMsg("This may take a while, do not exit Vortel."), 101,
                  false);
    } else {
      setProgress(formatMessage(getLocMsg("Processing File (%lu%%)"), {QString::number(itemPercent)}), text,
                  itemPercent, _canCancel);
    }
  }
  return !_progress->userCancelled();
}
