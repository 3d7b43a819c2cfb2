/*
 * Tests a fingerprint made from a card's listing: names, sizes and modification times count, file
 * contents do not. Two cards are laid out alike, their times are aligned, and then one property at
 * a time is changed to see whether the hashes part.
 */
#include "engine/card/card_fingerprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/hash.h"
#include "tests/support/scratch.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// The offset counts from thirty days before the moment of the call, so the result lies well away
// from the time of a freshly written file.
void set_time(const fs::path& p, int seconds_after_2024) {
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(p, base + std::chrono::seconds(seconds_after_2024));
}

// Two cards laid out alike: same names, sizes and modification seconds.
void lay_out_card(const fs::path& root) {
  write_file(root / "DCIM/100CANON/A.JPG", "jpeg bytes");
  write_file(root / "DCIM/100CANON/B.MOV", "movie bytes, longer");
  write_file(root / "MISC/info.xml", "<x/>");
}

// Writing a file gives it a new time, so this has to run again after each write that is not meant
// to count.
void align_times(const fs::path& from, const fs::path& to) {
  for (const char* rel : {"DCIM/100CANON/A.JPG", "DCIM/100CANON/B.MOV", "MISC/info.xml"})
    fs::last_write_time(to / rel, fs::last_write_time(from / rel));
}

TEST(ListingFingerprint, SameListingSameHashAnyChangeAnotherHash) {
  ScratchDir a, b;
  lay_out_card(a.path());
  lay_out_card(b.path());
  align_times(a.path(), b.path());

  const auto first = listing_fingerprint(a.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(listing_fingerprint(a.path()), first);  // stable across two listings
  EXPECT_EQ(listing_fingerprint(b.path()), first);  // another card with the same listing

  // Hidden files and anything inside a hidden folder do not count.
  write_file(b / ".DS_Store", "x");
  write_file(b / "DCIM/._B.MOV", "x");
  write_file(b / ".Trash-1000/files/old.mov", "x");
  write_file(b / "DCIM/.thumbs/A.JPG", "x");
  EXPECT_EQ(listing_fingerprint(b.path()), first);

  set_time(b / "DCIM/100CANON/A.JPG", 7);
  const auto touched = listing_fingerprint(b.path());
  EXPECT_NE(touched, first);

  // Putting the old time back restores the first hash, so the time alone had made the difference.
  align_times(a.path(), b.path());
  EXPECT_EQ(listing_fingerprint(b.path()), first);
  // Renaming keeps size and time, which leaves the name as the only change.
  fs::rename(b / "MISC/info.xml", b / "MISC/info2.xml");
  EXPECT_NE(listing_fingerprint(b.path()), first);
}

TEST(ListingFingerprint, SizeCountsAndUnlistableCardHasNone) {
  ScratchDir a, b;
  lay_out_card(a.path());
  lay_out_card(b.path());
  write_file(b / "MISC/info.xml", "<y/>");  // same size, other bytes: the listing alone counts
  align_times(a.path(), b.path());
  EXPECT_EQ(listing_fingerprint(a.path()), listing_fingerprint(b.path()));
  write_file(b / "MISC/info.xml", "<yy/>");
  // With times equal again, only the size differs: five bytes against four.
  align_times(a.path(), b.path());
  EXPECT_NE(listing_fingerprint(a.path()), listing_fingerprint(b.path()));

  EXPECT_EQ(listing_fingerprint(a / "missing"), std::nullopt);
}

TEST(ListingFingerprint, CardWithoutCountableFilesIsTheEmptyDigest) {
  ScratchDir card;
  write_file(card / ".hidden", "x");
  // A readable card with nothing to count gets the hash of zero bytes, unlike a missing card,
  // which gets no value.
  EXPECT_EQ(listing_fingerprint(card.path()), velk::hash_text(velk::xxh3_128(nullptr, 0)));
}

}  // namespace
}  // namespace offload_core::card
