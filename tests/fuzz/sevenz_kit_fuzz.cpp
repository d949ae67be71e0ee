// Feeds one input to the 7z reading kit: open with a password hook, list, and extract every
// item into nothing; then forgets the password so that extraction asks the hook again.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "kits/sevenz/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vortel::sevenz;
  auto input = std::make_shared<VolumeInput>();
  if (!input->add_file(write_fuzz_input(data, size, "input.7z"))) return 0;
  int asked = 0;
  Archive archive(input, [&asked] { return ++asked == 1 ? std::string("password") : std::string(); });
  if (!archive.open().ok()) return 0;
  const auto discard = [](const uint8_t*, size_t) { return true; };
  const auto go_on = [](uint64_t, uint64_t) { return true; };
  for (size_t i = 0; i < archive.item_count(); ++i) archive.extract(i, discard, go_on);
  archive.set_password("");
  for (size_t i = archive.item_count(); i-- > 0;) archive.extract(i, discard, go_on);
  return 0;
}
