// Lists an archive with one engine and nothing else, for the listing benchmarks:
//   engine-list ARCHIVE
// Prints the number of entries, the seconds from open to the end of load_entries and the peak
// resident memory in bytes, tab-separated.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "engines/engine_factory.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine-list ARCHIVE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  for (const vo_engine_kind kind : kEngineOpenOrder) {
    auto engine = make_engine(kind, nullptr);
    if (!engine->open(argv[1])) continue;
    engine->load_entries();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu\t%.4f\t%ld\n", engine->entries.size(), seconds, usage.ru_maxrss * 1024L);
    return 0;
  }
  std::fprintf(stderr, "no engine opens %s\n", argv[1]);
  return 1;
}
