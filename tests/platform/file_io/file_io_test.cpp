#include "platform/file_io/file_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/scratch.h"

namespace velk::platform {
namespace {

using velk::test::ScratchDir;

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Writes `pieces` in turn from an aligned buffer (as the copy lanes do) and
// then from an unaligned one, and reads the whole file back uncached.
std::string write_and_read_back(const std::filesystem::path& p, const std::vector<std::string>& pieces,
                                bool misalign) {
  auto io = real_file_io();
  auto created = io->create_exclusive_uncached(p);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text());
  if (!created) return {};
  for (const auto& piece : pieces) {
    std::size_t offset = misalign ? 1 : 0;
    auto* buf = static_cast<char*>(std::aligned_alloc(kDirectIoAlignment, (piece.size() / kDirectIoAlignment + 2) * kDirectIoAlignment));
    std::copy(piece.begin(), piece.end(), buf + offset);
    Status st = (*created)->write_all(buf + offset, piece.size());
    std::free(buf);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
  }
  EXPECT_TRUE((*created)->flush_to_medium().ok());
  created->reset();

  auto opened = io->open_uncached(p);
  EXPECT_TRUE(opened.ok());
  if (!opened) return {};
  EXPECT_TRUE((*opened)->drop_cached().ok());
  std::string out;
  auto* buf = static_cast<char*>(std::aligned_alloc(kDirectIoAlignment, 1 << 20));
  for (;;) {
    auto n = (*opened)->read_some(buf, 1 << 20);
    EXPECT_TRUE(n.ok());
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  std::free(buf);
  EXPECT_EQ((*opened)->length(), out.size());
  return out;
}

TEST(FileIo, WritesAndReadsBackEveryByteWhateverTheAlignment) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool misalign;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {1}, false},
      {"aligned pieces", {4096, 8192}, false},
      {"unaligned tail", {3 * 4096 + 17}, false},
      {"tail then more", {4096 + 1, 4096, 5}, false},
      {"unaligned buffers", {8192, 100}, true},
      {"over a megabyte", {(1 << 20) + 4096 + 3}, false},
  };
  for (const auto& c : cases) {
    std::string expected;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      pieces.push_back(pattern(c.sizes[i], static_cast<unsigned>(i)));
      expected += pieces.back();
    }
    auto got = write_and_read_back(dir / c.name, pieces, c.misalign);
    EXPECT_TRUE(got == expected) << c.name;
    EXPECT_EQ(velk::test::read_file(dir / c.name), expected) << c.name;
  }
}

TEST(FileIo, CreateRefusesAnExistingFileAndLeavesItAlone) {
  ScratchDir dir;
  velk::test::write_file(dir / "taken", "keep me");
  auto created = real_file_io()->create_exclusive_uncached(dir / "taken");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().errno_value, EEXIST);
  EXPECT_EQ(created.error().text(), "File exists");
  EXPECT_EQ(velk::test::read_file(dir / "taken"), "keep me");
}

TEST(FileIo, OpeningAMissingFileGivesTheSystemText) {
  ScratchDir dir;
  auto opened = real_file_io()->open_uncached(dir / "absent");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "No such file or directory");
}

// A copy replaced by a link to a file with the same bytes elsewhere must not
// read back as the copy.
TEST(FileIo, AReadBackNeverFollowsALink) {
  ScratchDir dir;
  velk::test::write_file(dir / "elsewhere/A001.MOV", "frames");
  std::filesystem::create_symlink(dir / "elsewhere/A001.MOV", dir / "A001.MOV");
  auto opened = real_file_io()->open_uncached(dir / "A001.MOV");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().errno_value, ELOOP);
}

// Reading ahead is only ever asked of a small regular file at the path
// itself: never through a link, never by waiting on a pipe put in its place.
TEST(FileIo, ReadsAheadOnlyASmallRegularFileItself) {
  ScratchDir dir;
  velk::test::write_file(dir / "DSC00001.JPG", std::string(5000, 'p'));
  std::filesystem::create_symlink(dir / "DSC00001.JPG", dir / "link.JPG");
  ASSERT_EQ(::mkfifo((dir / "pipe.JPG").c_str(), 0600), 0);
  velk::test::write_file(dir / "empty.JPG", "");
  struct Case {
    const char* name;
    std::uint64_t max_bytes;
    std::uint64_t asked;
  } cases[] = {
      {"DSC00001.JPG", 5000, 5000}, {"DSC00001.JPG", 4999, 0}, {"link.JPG", 1 << 20, 0},
      {"pipe.JPG", 1 << 20, 0},     {"empty.JPG", 1 << 20, 0}, {"missing.JPG", 1 << 20, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(real_file_io()->read_ahead(dir / c.name, c.max_bytes), c.asked) << c.name;
}

TEST(FileIo, SetsAccessAndModificationTimesToTheNanosecond) {
  ScratchDir dir;
  velk::test::write_file(dir / "f", "x");
  UnixTime access{1'600'000'000, 5};
  UnixTime modified{1'700'000'123, 456'789'000};
  ASSERT_TRUE(real_file_io()->set_times(dir / "f", access, modified).ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, modified.secs);
  EXPECT_EQ(st.st_mtim.tv_nsec, static_cast<long>(modified.nanos));
  EXPECT_EQ(st.st_atim.tv_sec, access.secs);
  EXPECT_FALSE(real_file_io()->set_times(dir / "absent", access, modified).ok());
}

// Pages of the file at `p` held in the page cache.
std::size_t cached_pages(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  struct stat st;
  ::fstat(fd, &st);
  std::size_t pages = (static_cast<std::size_t>(st.st_size) + 4095) / 4096;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  std::vector<unsigned char> residency(pages);
  ::mincore(map, static_cast<std::size_t>(st.st_size), residency.data());
  ::munmap(map, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  std::size_t n = 0;
  for (unsigned char r : residency) n += r & 1;
  return n;
}

// The stall watch counts a chunk as moved when write_all returns, so by then
// the bytes of every earlier write must have reached the drive and left the
// page cache; only the latest write may still be on its way, and the flush
// settles it.
TEST(FileIo, WrittenBytesDoNotStayInThePageCache) {
  ScratchDir dir;
  const std::size_t size = 8 << 20;
  auto* buf = static_cast<char*>(std::aligned_alloc(kDirectIoAlignment, size));
  std::string data = pattern(size, 7);
  std::copy(data.begin(), data.end(), buf);
  auto created = real_file_io()->create_exclusive_uncached(dir / "big");
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE((*created)->write_all(buf, size).ok());
  ASSERT_TRUE((*created)->write_all(buf, size).ok());
  ASSERT_TRUE((*created)->write_all(buf, 1000).ok());  // an unaligned tail
  std::free(buf);
  EXPECT_LE(cached_pages(dir / "big"), 1u);
  ASSERT_TRUE((*created)->flush_to_medium().ok());
  EXPECT_EQ(cached_pages(dir / "big"), 0u);
}

}  // namespace
}  // namespace velk::platform
