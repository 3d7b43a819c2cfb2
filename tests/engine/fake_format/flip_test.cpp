/*
 * Runs flip_raw_device against an ordinary image file in place of a partition and compares the
 * whole file afterwards. A flip passes the target check, reads the start of the device, decides
 * from the first sector whether the mode fits, writes the new bytes, flushes and reads them back.
 * Writers that fail or corrupt on chosen calls drive the recovery path, in which the original
 * bytes are written back and the error says whether that worked. The fixture keeps the original
 * contents, so a refused or undone flip can be shown to leave the image unchanged.
 */
#include "engine/fake_format/flip.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace offload_core::fake_format {
namespace {

using velk::Status;
using velk::test::ScratchDir;

// Image files stand in for the partition in these tests.
class AcceptAnyTarget final : public FlipTargetCheck {
 public:
  Status check(int, const std::string&) const override { return velk::ok_status(); }
};

// Fails the first write after `fail_after` bytes (a card pulled mid-write);
// later writes (the restore) go through unless told otherwise.
class FailingWriter final : public velk::platform::DeviceWriter {
 public:
  // Bytes of the first write that reach the image before the error; it must not exceed the length
  // of that write.
  std::size_t fail_after = 0;
  bool fail_flush = false;
  bool fail_restore = false;
  // Tells the two phases apart: write 1 carries the new bytes, write 2 the restore.
  int writes = 0;

  Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
    ++writes;
    // When the flush is to fail, the first write goes through whole, so the error comes from the
    // flush alone.
    if (writes == 1 && !fail_flush) {
      // The leading bytes are really written, which leaves the image part old and part new for the
      // restore to repair.
      Status partial = DeviceWriter::write_all_at(fd, bytes.first(fail_after), offset);
      if (!partial) return partial;
      return velk::Error::from_errno(EIO);
    }
    if (writes > 1 && fail_restore) return velk::Error::from_errno(ENOSPC);
    return DeviceWriter::write_all_at(fd, bytes, offset);
  }
  Status flush(int fd) override {
    // Limited to the first write, so the flush that follows the restore succeeds.
    if (fail_flush && writes == 1) return velk::Error::from_errno(EIO);
    return DeviceWriter::flush(fd);
  }
};

class FlipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 5 MiB FAT32 card image with recognisable bytes past the wrap region.
    ASSERT_EQ(velk::test::run_shell("mkfs.vfat -F 32 -C '" + image_.string() + "' 40000 >/dev/null 2>&1"), 0);
    // Cut to 5 MiB to keep the image small while leaving bytes beyond the 2 MiB wrap region to
    // check.
    std::string bytes = velk::test::read_file(image_).substr(0, 5 * 1024 * 1024);
    // Neighbouring bytes differ by 7 modulo 256, so a write that strays past the region shows up
    // in the comparison.
    for (std::size_t i = kWrapRegionBytes; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    velk::test::write_file(image_, bytes);
    original_ = bytes;
  }
  std::string contents() const { return velk::test::read_file(image_); }
  Status flip(FlipMode mode) { return flip_raw_device(image_.string(), mode, accept_); }

  ScratchDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  std::filesystem::path image_ = dir_ / "card.img";
  std::string original_;
  AcceptAnyTarget accept_;
};

TEST_F(FlipTest, WrapAndUnwrapRoundTripBothKinds) {
  // The second round starts from the image that the first round's unwrap restored.
  for (FlipMode mode : {FlipMode::Wrap, FlipMode::WrapNotBackedUp}) {
    ASSERT_TRUE(flip(mode).ok());
    const std::string wrapped = contents();
    ASSERT_EQ(wrapped.size(), original_.size());
    const bool nb = mode == FlipMode::WrapNotBackedUp;
    EXPECT_EQ(static_cast<std::uint8_t>(wrapped[510]), nb ? 0xF0 : 0xAA);
    EXPECT_EQ(static_cast<std::uint8_t>(wrapped[511]), nb ? 0x0F : 0x55);
    // Outside the signature the wrap is a plain complement: a first byte of 0xEB would become
    // 0x14.
    EXPECT_EQ(static_cast<std::uint8_t>(wrapped[0]), static_cast<std::uint8_t>(~original_[0]));
    // The last byte of the region and the first one after it pin down exactly where the flip ends.
    EXPECT_EQ(static_cast<std::uint8_t>(wrapped[kWrapRegionBytes - 1]),
              static_cast<std::uint8_t>(~original_[kWrapRegionBytes - 1]));
    EXPECT_EQ(wrapped.substr(kWrapRegionBytes), original_.substr(kWrapRegionBytes)) << "past 2 MiB touched";
    const std::span<const std::uint8_t> first(reinterpret_cast<const std::uint8_t*>(wrapped.data()),
                                              kFirstSectorBytes);
    EXPECT_EQ(wrapped_kind(first), nb ? WrappedKind::WrappedNotBackedUp : WrappedKind::Wrapped);

    // Complementing a wrapped card again would turn its bytes back, so a second wrap has to be
    // refused, whichever kind the first was.
    Status again = flip(FlipMode::Wrap);
    ASSERT_FALSE(again.ok());
    // rfind with position 0 tests for a prefix; the text stops at "name at 3" because the
    // complemented name that follows depends on the mkfs tool.
    EXPECT_EQ(again.error().text().rfind("refusing to wrap: this does not look like a normal card filesystem, "
                                         "so nothing was written (read " + image_.string() + ": name at 3 ",
                                         0),
              0u)
        << again.error().text();
    EXPECT_NE(again.error().text().find(nb ? "signature F00F)" : "signature AA55)"), std::string::npos);
    EXPECT_EQ(contents(), wrapped);

    // One unwrap mode serves both kinds, since the signature on the card tells which one it holds.
    ASSERT_TRUE(flip(FlipMode::Unwrap).ok());
    EXPECT_EQ(contents(), original_);
  }
}

TEST_F(FlipTest, UnwrapOfANormalCardIsRefusedAndWritesNothing) {
  Status s = flip(FlipMode::Unwrap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "refusing to unwrap: this is not a card Velk wrapped, and flipping it would corrupt it - nothing was "
            "written");
  EXPECT_EQ(contents(), original_);
}

TEST_F(FlipTest, AnEmptyFirstSectorIsRefused) {
  std::string zeroed = original_;
  // Clears the signature at 510 as well as the header area at 1024, so none of the recognised
  // marks is left.
  std::fill(zeroed.begin(), zeroed.begin() + 4096, '\0');
  velk::test::write_file(image_, zeroed);
  Status s = flip(FlipMode::WrapNotBackedUp);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("(read " + image_.string() + ": the first sector is empty (all zeros); at 1024 \""),
            std::string::npos)
      << s.error().text();
  EXPECT_EQ(contents(), zeroed);
}

TEST_F(FlipTest, ADeviceShorterThanTheRegionIsNotWritten) {
  // At 1 MiB the card holds a full first sector but only half the region. The region is read whole
  // before the first write, so the short read ends the flip with the card untouched.
  const std::string short_card = original_.substr(0, 1024 * 1024);
  velk::test::write_file(image_, short_card);
  Status s = flip(FlipMode::Wrap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("could not read the start of " + image_.string() + ": ", 0), 0u);
  EXPECT_EQ(contents(), short_card);
}

TEST_F(FlipTest, MissingDeviceAndSymlinkCannotBeOpened) {
  Status missing = flip_raw_device((dir_ / "nothing").string(), FlipMode::Wrap, accept_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "could not open " + (dir_ / "nothing").string() + ": No such file or directory");

  // The link points to an image that could be wrapped, so only the refusal to open a link can make
  // this fail.
  std::filesystem::create_symlink(image_, dir_ / "link.img");
  Status link = flip_raw_device((dir_ / "link.img").string(), FlipMode::Wrap, accept_);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text().rfind("could not open ", 0), 0u);
  EXPECT_EQ(contents(), original_);
}

TEST_F(FlipTest, AFailedWriteOrFlushPutsTheOriginalBack) {
  struct Case {
    const char* name;
    std::size_t fail_after;
    bool fail_flush;
  } cases[] = {{"write fails half-way", kWrapRegionBytes / 2, false},
               {"write fails at once", 0, false},
               {"flush fails", 0, true}};
  for (const auto& c : cases) {
    // A new writer for each row, because its write count decides which call fails.
    FailingWriter writer;
    writer.fail_after = c.fail_after;
    writer.fail_flush = c.fail_flush;
    Status s = flip_raw_device(image_.string(), FlipMode::Wrap, accept_, writer);
    ASSERT_FALSE(s.ok()) << c.name;
    const std::string& text = s.error().text();
    EXPECT_EQ(text.rfind(c.fail_flush ? "could not flush the new bytes to " : "could not write to ", 0), 0u) << text;
    EXPECT_NE(text.find("Input/output error - the original bytes were written back, so the card is as it was"),
              std::string::npos)
        << text;
    EXPECT_EQ(contents(), original_) << c.name;
  }
}

TEST_F(FlipTest, AFailedRestoreSaysTheCardIsDamaged) {
  FailingWriter writer;
  // The first 4096 bytes are already flipped when the restore fails, so the message must report
  // both the damage and the second error.
  writer.fail_after = 4096;
  writer.fail_restore = true;
  Status s = flip_raw_device(image_.string(), FlipMode::Wrap, accept_, writer);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("writing the original bytes back failed too (No space left on device) - the start "
                                  "of the card is damaged"),
            std::string::npos)
      << s.error().text();
}

// A card that takes a write without error but keeps other bytes (a failing
// controller, a fake capacity card) is caught by the read-back.
TEST_F(FlipTest, NewBytesThatReadBackDifferentlyArePutBackAndFail) {
  // Stores one byte wrong on the first `corrupted` writes, and says nothing.
  struct CorruptingWriter final : velk::platform::DeviceWriter {
    int corrupted = 0;
    int writes = 0;
    Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
      // With corrupted at 1 the restore is stored correctly; with 2 the restore is stored wrong as
      // well.
      if (++writes > corrupted) return DeviceWriter::write_all_at(fd, bytes, offset);
      std::vector<std::uint8_t> kept(bytes.begin(), bytes.end());
      // This is the first byte after the first sector, so reading back only that sector would miss
      // the change.
      kept[kFirstSectorBytes] ^= 0x01;
      return DeviceWriter::write_all_at(fd, kept, offset);
    }
  };
  const std::string unconfirmed = "could not confirm the new bytes on " + image_.string() +
                                  ": they read back differently";
  struct Case {
    int corrupted;
    std::string text;
  } cases[] = {
      {1, unconfirmed + " - the original bytes were written back, so the card is as it was"},
      {2, unconfirmed + ", and writing the original bytes back failed too (they read back differently) - the start "
                        "of the card is damaged: do not format it and keep every copy of its footage"},
  };
  for (const auto& c : cases) {
    // Each row starts from the original image, whatever the row before left behind.
    velk::test::write_file(image_, original_);
    CorruptingWriter writer;
    writer.corrupted = c.corrupted;
    Status s = flip_raw_device(image_.string(), FlipMode::Wrap, accept_, writer);
    ASSERT_FALSE(s.ok()) << c.corrupted;
    EXPECT_EQ(s.error().text(), c.text);
    // One write for the new bytes and one for the restore: a restore that reads back wrong is not
    // tried again.
    EXPECT_EQ(writer.writes, 2);
    // After two corrupted writes the image still holds a wrong byte, so only the first row can
    // match the original.
    if (c.corrupted == 1) {
      EXPECT_EQ(contents(), original_);
    }
  }
}

TEST_F(FlipTest, TheTargetCheckCanRefuseBeforeAnythingIsRead) {
  struct Refuse final : FlipTargetCheck {
    Status check(int, const std::string&) const override { return velk::Error::invalid_input("refusing: test"); }
  } refuse;
  Status s = flip_raw_device(image_.string(), FlipMode::Wrap, refuse);
  ASSERT_FALSE(s.ok());
  // The check's own error comes back unchanged, without a prefix about reading or writing.
  EXPECT_EQ(s.error().text(), "refusing: test");
  EXPECT_EQ(contents(), original_);
}

}  // namespace
}  // namespace offload_core::fake_format
