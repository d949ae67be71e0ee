// AES members whose stored bytes were altered: every single-byte change of salt, verifier, data
// or authentication code must end in an error, never in other contents passed off as the
// member's; past the salt and verifier, that error is a failed authentication. Archives from our own writer and from 7zz, deflate and bzip2, 128 and 256-bit keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kits/zip/aes_cipher.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/archive_writer.h"
#include "kits/zip/format.h"
#include "support/test_support.h"

using namespace vortel::zip;
using vortel::test::fixture;
using vortel::test::read_file;
using vortel::test::TempDir;
using vortel::test::write_file;

namespace {

std::string text_data(size_t size) {
  std::string s;
  while (s.size() < size) s += "line " + std::to_string(s.size() % 977) + " of text that compresses\n";
  s.resize(size);
  return s;
}

struct Sweep {
  int flips = 0;
  int failed = 0;
  std::vector<std::string> passed_off;  // changes read back as success with other contents
  // Changes after the salt and verifier whose error is not a failed authentication (a decoder's
  // error or a CRC says less, and AE-2 members have no CRC to fail).
  std::vector<std::string> misnamed;
};

// Flips bytes of every AES member's stored data (all of a short member, every `stride`-th one of
// a long one, always the first and last ten) and reads the member back after each flip.
Sweep sweep(const std::string& archive, const std::string& password, const std::string& scratch) {
  Sweep s;
  const std::string original = read_file(archive);
  const ArchiveReader clean(archive);
  for (const Member& m : clean.members()) {
    if (m.encryption != Encryption::kAes || m.is_folder) continue;
    const std::string expected = clean.read_to_memory(m.index, password, 1 << 24);
    const uint64_t start = clean.data_offset(m);
    const uint64_t stride = m.compressed_size > 400 ? m.compressed_size / 150 : 1;
    for (uint64_t at = 0; at < m.compressed_size; ++at) {
      if (at % stride != 0 && at >= 10 && at + 10 < m.compressed_size) continue;
      std::string damaged = original;
      damaged[start + at] = static_cast<char>(damaged[start + at] ^ 0x10);
      write_file(scratch, damaged);
      ++s.flips;
      try {
        const ArchiveReader reader(scratch);
        if (reader.read_to_memory(m.index, password, 1 << 24) != expected) {
          s.passed_off.push_back(m.name + " @" + std::to_string(at));
        }
      } catch (const ZipError& e) {
        ++s.failed;
        if (at >= aes_salt_size(m.aes_strength) + kAesVerifierSize && e.code() != ErrorCode::kAuthenticationFailed) {
          s.misnamed.push_back(m.name + " @" + std::to_string(at) + ": " + e.what());
        }
      }
    }
  }
  return s;
}

}  // namespace

TEST(ZipAesAuthentication, ByteFlipsNeverPassAsSuccess) {
  TempDir dir;
  write_file(dir / "text.txt", text_data(40000));
  write_file(dir / "short.txt", "a short member\n");
  std::vector<std::pair<std::string, std::string>> archives;  // path, password
  for (const uint8_t strength : {1, 3}) {
    for (const uint16_t method : {kMethodDeflate, kMethodBzip2}) {
      const std::string path = dir / ("ours-" + std::to_string(strength) + "-" + std::to_string(method) + ".zip");
      ArchiveWriter writer(std::make_unique<ArchiveOutput>(path));
      NewMemberOptions options;
      options.method = method;
      options.encryption.kind = Encryption::kAes;
      options.encryption.aes_strength = strength;
      options.encryption.password = "flip";
      writer.add_file(dir / "text.txt", "text.txt", options, nullptr);
      writer.add_file(dir / "short.txt", "short.txt", options, nullptr);
      writer.finish(0644, nullptr);
      archives.emplace_back(path, "flip");
    }
  }
  for (const char* bits : {"128", "256"}) {
    for (const char* method : {"Deflate", "BZip2"}) {
      archives.emplace_back(fixture(std::string("zipaes/7zz-aes") + bits + "-" + method + ".zip"), "flip");
    }
  }
  for (const auto& [archive, password] : archives) {
    const Sweep s = sweep(archive, password, dir / "damaged.zip");
    EXPECT_GT(s.flips, 100) << archive;
    EXPECT_EQ(s.failed, s.flips) << archive;
    EXPECT_TRUE(s.passed_off.empty()) << archive << ": " << s.passed_off.size() << " flips read as success, first "
                                      << (s.passed_off.empty() ? "" : s.passed_off.front());
    EXPECT_TRUE(s.misnamed.empty()) << archive << ": " << s.misnamed.size() << " flips not called a failed authentication, first "
                                    << (s.misnamed.empty() ? "" : s.misnamed.front());
  }
}
