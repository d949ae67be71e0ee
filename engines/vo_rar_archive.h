#pragma once
#include "engines/vo_archive_handler.h"

// The engine for RAR archives and RAR volume sets.
class vo_rar_archive : public vo_archive_handler {};
