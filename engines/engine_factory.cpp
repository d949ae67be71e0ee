/*
 * Maps engine kinds to display names and to fresh engine objects, and picks the engine for an
 * archive by trying the kinds in kEngineOpenOrder until one opens it. The engines tried come from
 * the caller's callback, so open_with_first_engine creates and owns none of them.
 */
#include "engines/engine_factory.h"

#include "engines/vo_rar_archive.h"
#include "engines/vo_svenz_archive.h"
#include "engines/vo_uni_archive.h"
#include "engines/vo_zip_archive.h"

const char* engine_display_name(vo_engine_kind kind) {
  switch (kind) {
    case kEngineZip: return "Vortel PKZIP Engine";
    case kEngineTar: return "Universal Engine";
    case kEngineRar: return "RAR! Engine";
    case kEngineSevenZip: return "DIDA Engine";
    case kEngineNone: break;
  }
  // kEngineNone leaves the switch and gets this empty name.
  return "";
}

std::unique_ptr<vo_archive_handler> make_engine(vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
  std::unique_ptr<vo_archive_handler> engine;
  switch (kind) {
    case kEngineZip: engine = std::make_unique<vo_zip_archive>(); break;
    case kEngineTar: engine = std::make_unique<vo_uni_archive>(); break;
    case kEngineRar: engine = std::make_unique<vo_rar_archive>(); break;
    case kEngineSevenZip: engine = std::make_unique<vo_svenz_archive>(); break;
    case kEngineNone: return nullptr;
  }
  engine->has_delegate = delegate != nullptr;
  engine->delegate = delegate;
  engine->password.clear();
  return engine;
}

vo_engine_kind open_with_first_engine(const std::string& path,
                                      const std::function<vo_archive_handler*(vo_engine_kind)>& engine_of) {
  for (vo_engine_kind kind : kEngineOpenOrder) {
    vo_archive_handler* engine = engine_of(kind);
    // A kind with no engine is skipped; no kind after the first success is tried.
    if (engine != nullptr && engine->open(path)) return kind;
  }
  return kEngineNone;
}
