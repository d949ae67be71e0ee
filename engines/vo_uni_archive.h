#pragma once
#include "engines/vo_archive_handler.h"

// The engine for tar archives, plain or compressed with gzip, bzip2 or xz.
class vo_uni_archive : public vo_archive_handler {};
