#pragma once
#include <string>

namespace vortel {

// errno's English words whatever the locale ("Permission denied").
std::string errno_english(int error);

}  // namespace vortel
