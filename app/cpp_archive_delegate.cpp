#include "app/cpp_archive_delegate.h"

#include "app/AppDelegate.h"
#include "app/platform/NativePath.h"

void cpp_archive_delegate::on_archive_handler_password_requested(vo_archive_handler* engine) {
  app_.on_archive_handler_password_requested(engine);
}

void cpp_archive_delegate::on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) {
  app_.on_archive_handler_part_missing(engine, native::fromBytes(text));
}

bool cpp_archive_delegate::on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index,
                                                       uint64_t max, std::string text) {
  // Listing reports every entry and the window has no use for them: no text is converted, and
  // only a stop is answered.
  if (kind == 0) return app_.on_archive_handler_progress(kind, engine, index, max, QString());
  return app_.on_archive_handler_progress(kind, engine, index, max, QString::fromStdString(text));
}
