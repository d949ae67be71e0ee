/*
 * Tests the 7z reading kit against hostile fixtures, cut-off and non-archive files, solid-block
 * decoding, cancellation and passwords. open_archive wraps one file in a VolumeInput and opens an
 * Archive whose password hook always answers with the given string. extract drains one item into
 * an optional string, with no progress callback. Results are checked as Status kinds and message
 * substrings, not exceptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/crc32.h"
#include "kits/sevenz/archive.h"
#include "support/test_support.h"

namespace sz = vortel::sevenz;
using vortel::test::fixture;

namespace {

std::string sevenz(const std::string& name) { return fixture("sevenz/" + name); }

struct Opened {
  std::shared_ptr<sz::VolumeInput> input;
  std::unique_ptr<sz::Archive> archive;
  sz::Status status;
};

// A failing add_file marks the test failed but does not stop it; open still runs and its status is
// returned.
Opened open_archive(const std::string& path, std::string password = "") {
  Opened o;
  o.input = std::make_shared<sz::VolumeInput>();
  EXPECT_TRUE(o.input->add_file(path)) << path;
  // The hook holds its own copy of the password, so it answers the same each time the archive
  // asks.
  o.archive = std::make_unique<sz::Archive>(o.input, [password] { return password; });
  o.status = o.archive->open();
  return o;
}

sz::Status extract(sz::Archive& archive, size_t index, std::string* data = nullptr) {
  return archive.extract(
      index,
      [&](const uint8_t* p, size_t n) {
        if (data) data->append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      nullptr);
}

}  // namespace

TEST(SevenZipKit, HostileArchivesFailCleanly) {
  struct Case {
    const char* name;
    sz::ErrorKind open_error;     // None: the open succeeds and item 0 fails with item_error
    sz::ErrorKind item_error;
    const char* message;
  };
  const Case cases[] = {
      {"sevenz-garbage.7z", sz::ErrorKind::Corrupt, {}, "start header"},
      {"sevenz-huge-next-header.7z", sz::ErrorKind::Truncated, {}, "truncated"},
      {"sevenz-huge-pack-count.7z", sz::ErrorKind::Corrupt, {}, "count"},
      {"sevenz-huge-file-count.7z", sz::ErrorKind::Corrupt, {}, "count"},
      {"sevenz-unterminated-name.7z", sz::ErrorKind::Corrupt, {}, "name"},
      {"sevenz-substream-overflow.7z", sz::ErrorKind::Corrupt, {}, "substream"},
      {"sevenz-self-encoded-header.7z", sz::ErrorKind::Corrupt, {}, "header"},
      {"sevenz-huge-dictionary.7z", sz::ErrorKind::None, sz::ErrorKind::TooLarge, "1.5 GiB"},
      {"sevenz-unknown-method.7z", sz::ErrorKind::None, sz::ErrorKind::Unsupported, "unsupported method"},
  };
  for (const Case& c : cases) {
    Opened o = open_archive(fixture(std::string("hostile/") + c.name));
    EXPECT_EQ(o.status.kind, c.open_error) << c.name << ": " << o.status.message;
    sz::Status status = o.status;
    // When open succeeds, the fault must show only when item 0 is extracted, and that item's
    // status replaces the open status for the message check below.
    if (c.open_error == sz::ErrorKind::None) {
      ASSERT_EQ(o.archive->item_count(), 1u) << c.name;
      status = extract(*o.archive, 0);
      EXPECT_EQ(status.kind, c.item_error) << c.name;
    }
    EXPECT_NE(status.message.find(c.message), std::string::npos) << c.name << ": " << status.message;
  }
}

TEST(SevenZipKit, TruncatedAndForeignFilesDoNotOpen) {
  const std::string whole = vortel::test::read_file(sevenz("enc-header.7z"));
  vortel::test::TempDir dir;
  // Cuts run from an empty file to one byte short of the whole archive; each must fail to open
  // even with the right password.
  const size_t lengths[] = {0, 6, 31, 32, 33, 1000, whole.size() / 2, whole.size() - 100, whole.size() - 1};
  for (size_t length : lengths) {
    vortel::test::write_file(dir / "cut.7z", whole.substr(0, length));
    const Opened o = open_archive(dir / "cut.7z", "secret");
    EXPECT_FALSE(o.status.ok()) << length;
  }
  // 5000 'x' bytes carry no 7z signature, and the kind must be NotArchive rather than any other
  // error.
  vortel::test::write_file(dir / "text.7z", std::string(5000, 'x'));
  EXPECT_EQ(open_archive(dir / "text.7z").status.kind, sz::ErrorKind::NotArchive);
}

TEST(SevenZipKit, SolidBlockIsDecodedOnceInAscendingOrder) {
  Opened o = open_archive(sevenz("method-LZMA2.7z"));
  ASSERT_TRUE(o.status.ok()) << o.status.message;
  // Counting starts after open, so header reads are left out; all items together may then read at
  // most the file's size.
  const uint64_t after_open = o.input->bytes_read();
  for (size_t i = 0; i < o.archive->item_count(); ++i) {
    std::string data;
    ASSERT_TRUE(extract(*o.archive, i, &data).ok()) << i;
    EXPECT_EQ(data.size(), o.archive->item(i).size);
  }
  // Each packed byte is read once; a restart per item would read the block many times.
  EXPECT_LE(o.input->bytes_read() - after_open, o.input->size());
}

TEST(SevenZipKit, CancelStopsAndTheItemCanBeExtractedAfterwards) {
  Opened o = open_archive(sevenz("method-LZMA.7z"));
  ASSERT_TRUE(o.status.ok());
  size_t big = 0;
  for (size_t i = 0; i < o.archive->item_count(); ++i) {
    if (o.archive->item(i).size > o.archive->item(big).size) big = i;
  }
  int calls = 0;
  // The progress hook returns ++calls < 1, which is false on its first call (1 < 1), so extraction
  // is cancelled at the first report.
  const sz::Status cancelled = o.archive->extract(
      big, [](const uint8_t*, size_t) { return true; }, [&](uint64_t, uint64_t) { return ++calls < 1; });
  EXPECT_EQ(cancelled.kind, sz::ErrorKind::Cancelled);
  std::string data;
  // A full extract of the same item after the cancel must succeed and match its stored CRC.
  EXPECT_TRUE(extract(*o.archive, big, &data).ok());
  EXPECT_EQ(vortel::crc32_update(0, data.data(), data.size()), o.archive->item(big).crc);
}

TEST(SevenZipKit, PasswordOutcomes) {
  EXPECT_EQ(open_archive(sevenz("enc-header.7z"), "").status.kind, sz::ErrorKind::NeedPassword);
  EXPECT_EQ(open_archive(sevenz("enc-header.7z"), "wrong").status.kind, sz::ErrorKind::WrongPassword);
  EXPECT_TRUE(open_archive(sevenz("enc-header.7z"), "secret").status.ok());

  Opened items_only = open_archive(sevenz("enc-nonsolid.7z"), "wrong");
  ASSERT_TRUE(items_only.status.ok());  // only the data is encrypted
  // Zero-size items are skipped; the loop relies on the archive having an item with data, whose
  // encrypted contents reveal the wrong password.
  size_t file = 0;
  while (items_only.archive->item(file).size == 0) ++file;
  EXPECT_EQ(extract(*items_only.archive, file).kind, sz::ErrorKind::WrongPassword);
  // Setting the right password on the open Archive is enough; no reopen is needed.
  items_only.archive->set_password("secret");
  EXPECT_TRUE(extract(*items_only.archive, file).ok());
}
