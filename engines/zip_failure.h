#pragma once
#include "engines/vo_archive_handler.h"

namespace vortel::zip {
class ZipError;
}

// What the ZIP kit's failure means to the user: its code as one of the fixed reasons, a write
// failure as the system's reason ("File too large").
vo_failure zip_failure_of(const vortel::zip::ZipError& e);
