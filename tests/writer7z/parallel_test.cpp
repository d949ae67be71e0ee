// The pool below the flat interface: a memory cap smaller than any one encoder still lets one
// run at a time, so the write completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer7z/svenz_parallel.h"

using vortel::test::run_command;
using vortel::test::TempDir;

namespace {

TEST(SvenzParallel, MemoryCapBelowOneEncoderRunsOneAtATime) {
  TempDir dir;
  std::string big;
  for (long i = 0; big.size() < (5u << 20); ++i) big += std::to_string(i * 31337 % 65521) + " words\n";
  vortel::test::write_file(dir / "big", big);
  vortel::test::write_file(dir / "small", "small");
  const std::vector<svenz_source> sources{{dir / "big", "big"}, {dir / "small", "small"}};

  svenz_status error;
  auto writer = svenz_writer::create(dir / "out.7z", error);
  ASSERT_TRUE(writer);
  svenz_lzma_options lzma = svenz_lzma_options::defaults();
  lzma.for_level(1);
  writer->set_content_methods({svenz_method_config::lzma2(lzma)});
  svenz_parallel_options options;
  options.threads = 8;
  options.memory_cap = 1;
  std::vector<std::string> calls;
  const auto progress = [&](uint64_t done, uint64_t total, const std::string& name) {
    if (total == sources.size()) calls.push_back(std::to_string(done) + " " + name);
    return true;
  };
  ASSERT_TRUE(svenz_add_sources(*writer, sources, options, progress));
  ASSERT_FALSE(writer->finish());
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(calls, (std::vector<std::string>{"1 big", "2 small"}));
  const auto t = run_command({"7zz", "t", dir / "out.7z"});
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
}

}  // namespace
