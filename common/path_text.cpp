/*
 * Pure slicing at the last '/'. For example "/a" gives the parent "" and the component "a", and a
 * suffix longer than the text never matches.
 */
#include "common/path_text.h"

std::string parent_path(const std::string& text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return "";
  return text.substr(0, slash);
}

std::string last_path_component(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
