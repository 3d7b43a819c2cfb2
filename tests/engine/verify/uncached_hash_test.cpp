/*
 * Checks the hash that reads a finished copy back from the drive instead of from memory. The
 * results are compared with a direct hash of the same bytes and with the xxh128sum tool, and
 * faults are injected through a FaultyFileIo to reach the error paths. One test uses Linux's page
 * cache and per-process read counters to show where the bytes came from, and skips itself where
 * these give no answer.
 */
#include "engine/verify/uncached_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/faulty_file_io.h"
#include "support/scratch.h"

namespace offload_core::verify {
namespace {

using velk::test::ScratchDir;
using velk::test::write_file;

// Repeatable test data from a linear congruential generator with a fixed start, so equal sizes
// give equal content. The top byte is used because the low bits of such a generator repeat after
// short periods. The unsigned arithmetic wraps by definition.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The tool prints the hash as 32 hex digits followed by the file name, so the rest is cut off. If
// it cannot be run the result is empty, and the comparison in the test fails. The path is put in
// single quotes, so it must not contain one.
std::string xxh128sum_of(const std::filesystem::path& p) {
  std::string out;
  if (velk::test::run_shell("xxh128sum '" + p.string() + "' 2>/dev/null", &out) != 0) return {};
  return out.substr(0, 32);
}

TEST(UncachedHash, MatchesXxh128sumAcrossChunkBoundaries) {
  ScratchDir dir;
  // Covers an empty file, a single byte, and sizes just past 4096 bytes, past 8 MiB and past the
  // read size, where a last short piece has to be hashed too.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{(8 << 20) + 1},
                           kReadBackSize + 4096}) {
    auto p = dir / ("f" + std::to_string(size));
    std::string data = pattern(size);
    write_file(p, data);
    std::uint64_t reported = 0;
    std::atomic<bool> abort{false};
    // The callback receives the bytes added since its last call, not a running total, so the sum
    // must come to the file size.
    auto hash = hash_file_uncached_abortable(p, [&](std::uint64_t n) { reported += n; }, abort);
    ASSERT_TRUE(hash.ok()) << hash.error().text();
    EXPECT_EQ(*hash, velk::xxh3_128(data.data(), data.size())) << size;
    EXPECT_EQ(velk::hash_text(*hash), xxh128sum_of(p)) << size;
    EXPECT_EQ(reported, size);
  }
}

TEST(UncachedHash, MissingFileAndAbortAreErrorsOfTheirKind) {
  ScratchDir dir;
  auto missing = hash_file_uncached(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, velk::ErrorKind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  write_file(dir / "f", "abc");
  // Set before the call, so even a file of three bytes ends as interrupted rather than hashed.
  std::atomic<bool> abort{true};
  auto aborted = hash_file_uncached_abortable(dir / "f", {}, abort);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().kind, velk::ErrorKind::Interrupted);
  EXPECT_EQ(aborted.error().text(), "read-back stopped");
}

TEST(UncachedHash, FileCutShortAfterOpeningIsAShortRead) {
  ScratchDir dir;
  auto p = dir / "cut";
  write_file(p, pattern(2 << 20));
  auto io = std::make_shared<velk::test::FaultyFileIo>();
  velk::test::FileFault cut;
  // Runs once the file is open, when its length of 2 MiB is already known. Cutting it to 1 MiB
  // then gives the 1048576 of 2097152 bytes in the message.
  cut.after_open_uncached = [](const std::filesystem::path& q) { std::filesystem::resize_file(q, 1 << 20); };
  io->set_fault(p, cut);
  auto hash = hash_file_uncached(p, *io);
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error().kind, velk::ErrorKind::UnexpectedEof);
  EXPECT_EQ(hash.error().text(), "short read: hashed 1048576 of 2097152 bytes");
}

// Mapping the file does not load it, so the count is not disturbed by taking it. mincore fills one
// byte per page, whose lowest bit says whether the page is in memory. The length is rounded up to
// whole pages of 4096 bytes: 5000 bytes make 2 pages. The file must not be empty, since mmap
// refuses a length of zero.
std::size_t cached_pages(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  struct stat st;
  ::fstat(fd, &st);
  const auto len = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  std::vector<unsigned char> residency((len + 4095) / 4096);
  ::mincore(map, len, residency.data());
  ::munmap(map, len);
  ::close(fd);
  std::size_t n = 0;
  for (unsigned char r : residency) n += r & 1;
  return n;
}

// Bytes this process has had fetched from storage (not from the page cache).
std::optional<std::uint64_t> storage_read_bytes() {
  // The file holds pairs of a name with a colon and a number. If it cannot be opened the loop
  // never runs, and the caller gets no value.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value;
  while (io >> key >> value)
    if (key == "read_bytes:") return value;
  return std::nullopt;
}

// The point of a read-back: a copy that sits whole in memory must still be
// read from the drive. The file is fully cached before the hash; the storage
// read counter must grow by the whole file during it.
TEST(UncachedHash, ReadsBackFromTheDriveNotFromTheCache) {
  ScratchDir dir;
  auto p = dir / "copy";
  const std::size_t size = 16 << 20;
  std::string data = pattern(size);
  write_file(p, data);
  {
    // Pages not yet written to the drive cannot be dropped from the cache, so they are flushed
    // first.
    int fd = ::open(p.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
  }
  (void)velk::test::read_file(p);  // every page now in the cache
  if (!storage_read_bytes())
    GTEST_SKIP() << "/proc/self/io is not available, so reads from the drive cannot be counted";
  if (cached_pages(p) * 4096 < size)
    GTEST_SKIP() << "this file system does not keep the file in the page cache, so there is nothing to bypass";

  const auto before = *storage_read_bytes();
  auto hash = hash_file_uncached(p);
  const auto after = *storage_read_bytes();
  ASSERT_TRUE(hash.ok()) << hash.error().text();
  EXPECT_EQ(*hash, velk::xxh3_128(data.data(), data.size()));
  // At least the size, not exactly the size, since the process may fetch other data from storage
  // in between.
  EXPECT_GE(after - before, size) << "the read-back was served from memory";
  EXPECT_LE(cached_pages(p), 1u) << "the read-back left the copy in the page cache";
}

// On a drive whose cached pages cannot be dropped: an empty file is never
// asked to, a failed drop is reported by the purge, and the read-back hashes
// the file all the same.
TEST(UncachedHash, AFailedPurgeIsReportedButNeverStopsTheReadBack) {
  ScratchDir dir;
  const std::string data = pattern(5000);
  write_file(dir / "data", data);
  write_file(dir / "empty", "");
  auto io = std::make_shared<velk::test::FaultyFileIo>();
  velk::test::FileFault undroppable;
  undroppable.fail_drop_cached = true;
  io->set_fault(dir / "data", undroppable);
  io->set_fault(dir / "empty", undroppable);

  auto empty = io->open_uncached(dir / "empty");
  ASSERT_TRUE(empty.ok());
  // The same fault is set for this file, so success means that the drop was not tried.
  EXPECT_TRUE(purge_cached(**empty, 0).ok());
  auto full = io->open_uncached(dir / "data");
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(purge_cached(**full, data.size()).ok());

  std::atomic<bool> abort{false};
  // Goes through the same faulty access, so the read-back meets the failed drop itself.
  auto hash = hash_file_uncached_abortable(dir / "data", {}, abort, *io);
  ASSERT_TRUE(hash.ok()) << hash.error().text();
  EXPECT_EQ(*hash, velk::xxh3_128(data.data(), data.size()));
}

}  // namespace
}  // namespace offload_core::verify
