#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engines/vo_archive_handler.h"

// Engine kinds as the application records them; 0 means no archive is open.
enum vo_engine_kind : int { kEngineNone = 0, kEngineZip = 1, kEngineTar = 2, kEngineRar = 3, kEngineSevenZip = 4 };

// The order in which an archive is offered to the engines; the first that opens it wins.
constexpr std::array<vo_engine_kind, 4> kEngineOpenOrder = {kEngineZip, kEngineRar, kEngineTar, kEngineSevenZip};

const char* engine_display_name(vo_engine_kind kind);

// A fresh engine of that kind, reporting to `delegate` (may be null), with an empty password.
std::unique_ptr<vo_archive_handler> make_engine(vo_engine_kind kind, vo_archive_handler_delegate* delegate);

// Offers the archive at `path` to the engines in kEngineOpenOrder, each given by `engine_of`
// (null: no engine of that kind); the first whose open succeeds serves it. Returns its kind, or
// kEngineNone when every engine refused (each engine's last_failure says why).
vo_engine_kind open_with_first_engine(const std::string& path,
                                      const std::function<vo_archive_handler*(vo_engine_kind)>& engine_of);
