// Changes a ZIP archive in place with the ZIP engine, as the main window does, for benchmarks:
//   zip-edit remove ARCHIVE MEMBER        (MEMBER as listed, with its leading "/")
//   zip-edit add ARCHIVE DISK_PATH MEMBER [DISK_PATH MEMBER ...]
// The archive is opened and listed first, as it is in the window before an edit; the pairs of
// an add go in with one call, as the window adds what one request collected.
#include <cstdio>
#include <string>
#include <vector>

#include "engines/vo_zip_archive.h"

int main(int argc, char* argv[]) {
  const std::string command = argc > 2 ? argv[1] : "";
  if (!((command == "remove" && argc == 4) || (command == "add" && argc >= 5 && argc % 2 == 1))) {
    std::fprintf(stderr,
                 "usage: zip-edit remove ARCHIVE MEMBER | add ARCHIVE DISK_PATH MEMBER [DISK_PATH MEMBER ...]\n");
    return 2;
  }
  vo_zip_archive engine;
  if (!engine.open(argv[2])) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 1;
  }
  engine.load_entries();
  bool done = false;
  if (command == "add") {
    std::vector<vo_zip_add_item> items;
    for (int i = 3; i + 1 < argc; i += 2) items.push_back({argv[i], argv[i + 1], std::nullopt});
    done = engine.add_files(items);
  } else {
    for (const vo_archive_entry& entry : engine.entries) {
      if (entry.path == argv[3] && !entry.is_folder) done = engine.remove_entries({{entry.index, entry.path}});
    }
  }
  engine.close();
  if (!done) std::fprintf(stderr, "%s failed\n", command.c_str());
  return done ? 0 : 1;
}
