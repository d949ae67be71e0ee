#pragma once
#include <string>

// Small helpers over "/"-separated paths held as text; nothing here touches the disk.

// The text before the last "/" ("" when there is none): "/a/b/c" gives "/a/b", "/a/b/" gives "/a/b".
std::string parent_path(const std::string& text);
// The text after the last "/" (all of it when there is none).
std::string last_path_component(const std::string& text);
bool ends_with(const std::string& text, const std::string& suffix);
