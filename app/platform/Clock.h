#pragma once
#include <cstdint>

// Milliseconds of a clock that only moves forward and pauses while the system sleeps.
int64_t uptimeMilliseconds();
