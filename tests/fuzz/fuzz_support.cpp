/*
 * Gives each fuzzing process one temporary folder, created on first use and then reused, and
 * writes each input into it under the caller's name.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

const std::string& fuzz_private_folder() {
  static const std::string folder = [] {
    const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/vortel-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX part in place; without the folder nothing can run, so failure
    // aborts.
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  return folder;
}

std::string write_fuzz_input(const uint8_t* data, size_t size, const std::string& name) {
  const std::string path = fuzz_private_folder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) std::abort();
  return path;
}
