#pragma once
#include "engines/vo_archive_handler.h"

// The engine for ZIP archives.
class vo_zip_archive : public vo_archive_handler {};
