// Writes a 7z archive with the writer library, for benchmarks and manual checks:
//   svenz-write ARCHIVE LEVEL [--threads N] [--password PW] PATH...
// Every PATH is added under its own name; a folder with everything below it, in name order.
// Without --threads the writer's default (one per core) applies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "writer7z/svenz.h"

namespace {

bool go_on(uint64_t, uint64_t, const char*, void*) { return true; }

bool add_tree(svenz_context* ctx, const std::filesystem::path& path, const std::string& name) {
  if (svenz_add_file(ctx, path.c_str(), name.c_str()) != 0) return false;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return true;
  std::vector<std::filesystem::path> children;
  for (const auto& child : std::filesystem::directory_iterator(path)) children.push_back(child.path());
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    if (!add_tree(ctx, child, name + "/" + child.filename().string())) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: svenz-write ARCHIVE LEVEL [--threads N] [--password PW] PATH...\n");
    return 2;
  }
  int first = 3;
  uint32_t threads = 0;
  const char* password = nullptr;
  for (;;) {
    const std::string option = argv[first];
    if (option == "--threads" && first + 2 < argc) {
      threads = static_cast<uint32_t>(std::strtoul(argv[first + 1], nullptr, 10));
    } else if (option == "--password" && first + 2 < argc) {
      password = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  svenz_context* ctx = svenz_create(argv[1], std::strtoull(argv[2], nullptr, 10), password);
  if (ctx == nullptr) return 1;
  svenz_set_threads(ctx, threads);
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (!add_tree(ctx, path, path.filename().string())) {
      svenz_free(ctx);
      return 1;
    }
  }
  const int result = svenz_write(ctx, go_on, nullptr);
  svenz_free(ctx);
  return result == 0 ? 0 : 1;
}
