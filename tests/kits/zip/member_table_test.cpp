// The member list parsed from the kept central directory: a walk that reuses one Member gives
// what asking for each member gives, and DOS times convert as the C library converts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "kits/zip/archive_reader.h"
#include "kits/zip/member_table.h"
#include "support/test_support.h"

using namespace vortel::zip;
using vortel::test::fixture;

namespace {

void expect_same(const Member& a, const Member& b) {
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.raw_name, b.raw_name);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.extra, b.extra);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.compression, b.compression);
  EXPECT_EQ(a.mtime, b.mtime);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.compressed_size, b.compressed_size);
  EXPECT_EQ(a.uncompressed_size, b.uncompressed_size);
  EXPECT_EQ(a.local_offset, b.local_offset);
  EXPECT_EQ(a.encryption, b.encryption);
  EXPECT_EQ(a.aes_strength, b.aes_strength);
  EXPECT_EQ(a.aes_version, b.aes_version);
  EXPECT_EQ(a.is_folder, b.is_folder);
}

// Sets TZ for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

uint16_t dos_date(int year, int month, int day) { return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day); }

int64_t library_time(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = ((date >> 9) & 0x7f) + 80;
  tm.tm_mon = ((date >> 5) & 0x0f) - 1;
  tm.tm_mday = date & 0x1f;
  tm.tm_hour = (time >> 11) & 0x1f;
  tm.tm_min = (time >> 5) & 0x3f;
  tm.tm_sec = (time & 0x1f) * 2;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

TEST(MemberTable, WalkAndIterationGiveEachMemberAsAskedFor) {
  // Encrypted files before unencrypted folders, Zip64 records, a prefix, split volumes.
  for (const char* name : {"plain.zip", "traditional.zip", "aes256.zip", "stream.zip", "prefixed.zip", "split.zip"}) {
    SCOPED_TRACE(name);
    const ArchiveReader reader(fixture(std::string("zip/") + name));
    ASSERT_GT(reader.size(), 0u);
    uint64_t walked = 0, encrypted = 0;
    reader.members().for_each([&](const Member& m) {
      ASSERT_EQ(m.index, walked);
      expect_same(m, reader.member(walked));
      encrypted += m.encrypted();
      ++walked;
    });
    EXPECT_EQ(walked, reader.size());
    if (std::string(name) == "traditional.zip" || std::string(name) == "aes256.zip") {
      EXPECT_GT(encrypted, 0u);
      EXPECT_LT(encrypted, walked) << "the folders are not encrypted";
    }
    uint64_t iterated = 0;
    for (const Member& m : reader.members()) expect_same(m, reader.members()[iterated++]);
    EXPECT_EQ(iterated, reader.size());
  }
}

TEST(MemberTable, PastTheEndIsNoSuchMember) {
  const ArchiveReader reader(fixture("zip/plain.zip"));
  try {
    reader.member(reader.size());
    FAIL() << "no exception";
  } catch (const ZipError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoSuchMember);
  }
}

TEST(LocalTimeCache, ConvertsAsTheLibraryAroundDaylightSavingChanges) {
  const TimeZone zone("Europe/Berlin");
  LocalTimeCache cache;
  // The days the clocks went forward and back, a plain day, and invalid fields the library
  // normalises (hour 24, minute 60 and more, 62 seconds, day 0).
  const std::vector<uint16_t> dates = {dos_date(2021, 3, 28), dos_date(2021, 10, 31), dos_date(2021, 7, 14),
                                       dos_date(2021, 2, 0)};
  for (const uint16_t date : dates) {
    for (uint32_t hour = 0; hour < 25; ++hour) {
      for (uint32_t minute = 0; minute <= 63; minute += 3) {
        for (uint32_t half_seconds : {0u, 1u, 29u, 30u, 31u}) {
          const auto time = static_cast<uint16_t>((hour << 11) | (minute << 5) | half_seconds);
          ASSERT_EQ(cache.to_unix(date, time), library_time(date, time))
              << "date " << date << " " << hour << ":" << minute << ":" << half_seconds * 2;
        }
      }
    }
  }
}
