#pragma once
#include <QString>

#include <optional>

#include "engines/vo_archive_handler.h"

class AppDelegate;

// The engines' listener outside any operation: opening, which runs on the GUI thread before the
// listing's operation starts, asks for passwords and learns of missing parts here. Each run of
// an operation makes itself its engine's listener instead (WindowOperation).
class cpp_archive_delegate : public vo_archive_handler_delegate {
 public:
  explicit cpp_archive_delegate(AppDelegate& app) : app_(app) {}

  void on_archive_handler_password_requested(vo_archive_handler* engine) override;
  void on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) override;
  // No operation runs: nothing to show and nothing that could be stopped.
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                   std::string text) override;

 private:
  AppDelegate& app_;
};

// Gives `engine` the user's answer to its password request (the empty password after Cancel),
// wiping what held it.
void answerPasswordRequest(vo_archive_handler& engine, std::optional<QString> answer);
