#pragma once

// Keeps the large, short-lived buffers of the codecs (a few hundred KiB per archive member) in
// the heap instead of mapping and unmapping them, and fault-zeroing their pages, for every member.
// Call once at start, before any worker thread.
void keepCodecBuffersInHeap();
