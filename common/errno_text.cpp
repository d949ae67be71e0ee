/*
 * strerrordesc_np gives untranslated text; zero or an unknown code gets a generic I/O error.
 */
#include "common/errno_text.h"

#include <cstring>

namespace vortel {

std::string errno_english(int error) {
  const char* words = error != 0 ? ::strerrordesc_np(error) : nullptr;
  return words != nullptr ? words : "Input/output error";
}

}  // namespace vortel
