/*
 * Handles engine questions that come up outside any operation by going to the GUI thread. A
 * password request blocks the calling thread until the user answers. A missing part is counted at
 * once and shown later through the main queue.
 */
#include "app/cpp_archive_delegate.h"

#include "app/AppDelegate.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/platform/PerformAndWait.h"
#include "common/secure.h"

void answerPasswordRequest(vo_archive_handler& engine, std::optional<QString> answer) {
  // The old password is wiped in both cases, so after Cancel the engine holds an empty one.
  vortel::secure_wipe(engine.password);
  if (!answer) return;
  QByteArray utf8 = answer->toUtf8();
  engine.password.assign(utf8.constData(), size_t(utf8.size()));
  // Both the UTF-8 copy and the QString are cleared once the engine has its own copy.
  vortel::secure_wipe(utf8.data(), size_t(utf8.size()));
  wipeString(*answer);
}

void cpp_archive_delegate::on_archive_handler_password_requested(vo_archive_handler* engine) {
  // An engine asking again after a wrong password has recorded it as its failure.
  const bool wasWrong = engine->last_failure.kind == vo_failure_kind::wrong_password;
  std::optional<QString> answer;
  performOnMainAndWait([&] { answer = app_.uiRequestPassword(wasWrong); });
  answerPasswordRequest(*engine, std::move(answer));
}

void cpp_archive_delegate::on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) {
  ++app_.session._multi_missing;
  AppDelegate& app = app_;
  const uint64_t serial = app.session._open_serial;
  // The serial is read now rather than when the posted call runs, so it matches the open during
  // which the part went missing.
  MainQueue::instance().post(&app, [&app, engine, serial, part = native::fromBytes(text)] {
    app.showMissingPart(engine, part, serial);
  });
}

bool cpp_archive_delegate::on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t,
                                                       std::string) {
  return true;
}
