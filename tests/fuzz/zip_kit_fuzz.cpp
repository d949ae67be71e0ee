// Feeds one input to the ZIP kit's reader: open, list, and extract every member without a
// password and with one, into nothing. The lowest bit of the input's size picks whether local
// headers that disagree with the central directory are tolerated.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/zip_error.h"

namespace {

class Discard : public vortel::zip::OutputStream {
 public:
  void write(const uint8_t*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vortel::zip;
  const std::string path = write_fuzz_input(data, size, "input.zip");
  try {
    ReadOptions options;
    options.tolerate_local_header_mismatch = (size & 1) != 0;
    const ArchiveReader reader(path, options);
    for (uint64_t i = 0; i < reader.size(); ++i) {
      for (const char* password : {"", "password"}) {
        try {
          Discard out;
          if (reader.member(i).encrypted()) reader.password_fits(i, password);
          reader.extract(i, password, out, nullptr);
        } catch (const ZipError&) {
        }
      }
      try {
        reader.read_to_memory(i, "password", 4096);
      } catch (const ZipError&) {
      }
    }
  } catch (const ZipError&) {
  }
  return 0;
}
