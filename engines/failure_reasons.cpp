#include "engines/failure_reasons.h"

#include <cstring>

namespace vortel::reason {

std::string from_errno(int error) {
  const char* text = error != 0 ? ::strerrordesc_np(error) : nullptr;
  return text != nullptr ? text : "Input/output error";
}

std::string with_detail(const char* text, const std::string& detail) {
  return detail.empty() ? std::string(text) : std::string(text) + ": " + detail;
}

}  // namespace vortel::reason
