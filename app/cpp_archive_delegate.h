#pragma once
#include "engines/vo_archive_handler.h"

class AppDelegate;

// The engines' reporting interface, forwarding to the application delegate with the texts
// turned into strings.
class cpp_archive_delegate : public vo_archive_handler_delegate {
 public:
  explicit cpp_archive_delegate(AppDelegate& app) : app_(app) {}

  void on_archive_handler_password_requested(vo_archive_handler* engine) override;
  void on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) override;
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                   std::string text) override;

 private:
  AppDelegate& app_;
};
