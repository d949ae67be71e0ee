#pragma once
#include "engines/vo_archive_handler.h"

// The engine for 7z archives and .001 volume sets.
class vo_svenz_archive : public vo_archive_handler {};
