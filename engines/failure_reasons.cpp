#include "engines/failure_reasons.h"

#include <cstring>

namespace vortel::reason {

const char* kind_name(vo_failure_kind kind) {
  switch (kind) {
    case vo_failure_kind::none: return "none";
    case vo_failure_kind::wrong_password: return "wrong_password";
    case vo_failure_kind::unsupported_method: return "unsupported_method";
    case vo_failure_kind::damaged: return "damaged";
    case vo_failure_kind::unsafe: return "unsafe";
    case vo_failure_kind::io: return "io";
    case vo_failure_kind::cancelled: return "cancelled";
  }
  return "";
}

std::string from_errno(int error) {
  const char* text = error != 0 ? ::strerrordesc_np(error) : nullptr;
  return text != nullptr ? text : "Input/output error";
}

std::string with_detail(const char* text, const std::string& detail) {
  return detail.empty() ? std::string(text) : std::string(text) + ": " + detail;
}

}  // namespace vortel::reason
