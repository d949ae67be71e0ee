/*
 * Repeats short reads until the buffer fills or read returns 0, the stream's end.
 */
#include "kits/zip/streams.h"

namespace vortel::zip {

size_t read_fully(InputStream& in, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t n = in.read(data + done, size - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace vortel::zip
