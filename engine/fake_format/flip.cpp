#include "engine/fake_format/flip.h"

#include <sys/stat.h>

#include <vector>

namespace offload_core::fake_format {
namespace {

using velk::Error;
using velk::Status;

// True when the bytes at the start of the device are `expected`: read back
// after a flush, which also emptied the kernel's buffers of the device, so
// the bytes come from the card.
Status reads_back_as(int fd, const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> seen(expected.size());
  if (Status read = velk::platform::read_exact_at(fd, seen, 0); !read) return read;
  if (seen != expected) return Error::other("they read back differently");
  return velk::ok_status();
}

// After a failed write, flush or read-back: put the original bytes back,
// confirm them, and say whether that worked.
Status fail_after_restore(const std::string& failure, int fd, const std::vector<std::uint8_t>& original,
                          velk::platform::DeviceWriter& writer) {
  Status put_back = writer.write_all_at(fd, original, 0);
  if (put_back.ok()) put_back = writer.flush(fd);
  if (put_back.ok()) put_back = reads_back_as(fd, original);
  if (put_back.ok()) {
    return Error::other(failure + " - the original bytes were written back, so the card is as it was");
  }
  return Error::other(failure + ", and writing the original bytes back failed too (" + put_back.error().text() +
                      ") - the start of the card is damaged: do not format it and keep every copy of its footage");
}

// True when both descriptors are the same device (or, for an image file, the same file).
bool same_target(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (S_ISBLK(sa.st_mode) || S_ISBLK(sb.st_mode))
    return S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode) && sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Status flip_raw_device(const std::string& device, FlipMode mode, const FlipTargetCheck& target,
                       velk::platform::DeviceWriter& writer) {
  // Everything is checked and read on a read-only descriptor; the device is
  // opened for writing only once the flip is decided.
  auto checked = velk::platform::open_device_for_checks(device);
  if (!checked) return Error::other("could not open " + device + ": " + checked.error().text());
  if (Status allowed = target.check(checked->get(), device); !allowed) return allowed;

  std::vector<std::uint8_t> original(kWrapRegionBytes);
  if (Status read = velk::platform::read_exact_at(checked->get(), original, 0); !read) {
    return Error::other("could not read the start of " + device + ": " + read.error().text());
  }

  const std::span<const std::uint8_t> first(original.data(), kFirstSectorBytes);
  bool not_backed_up = false;
  if (mode == FlipMode::Unwrap) {
    const WrappedKind kind = wrapped_kind(first);
    if (kind == WrappedKind::NotWrapped) {
      return Error::invalid_input(
          "refusing to unwrap: this is not a card Velk wrapped, and flipping it would corrupt it - nothing was "
          "written");
    }
    not_backed_up = kind == WrappedKind::WrappedNotBackedUp;
  } else {
    if (!looks_like_boot_sector(first)) {
      return Error::invalid_input(
          "refusing to wrap: this does not look like a normal card filesystem, so nothing was written (read " +
          device + ": " + refusal_detail(first) + ")");
    }
    not_backed_up = mode == FlipMode::WrapNotBackedUp;
  }

  auto opened = velk::platform::open_device_read_write(device);
  if (!opened) return Error::other("could not open " + device + ": " + opened.error().text());
  const int fd = opened->get();
  if (!same_target(checked->get(), fd)) {
    return Error::invalid_input("refusing: " + device +
                                " names another device than the one that was checked - nothing was written");
  }

  std::vector<std::uint8_t> flipped = original;
  apply_wrap_transform(flipped, not_backed_up);

  if (Status wrote = writer.write_all_at(fd, flipped, 0); !wrote) {
    return fail_after_restore("could not write to " + device + ": " + wrote.error().text(), fd, original, writer);
  }
  if (Status flushed = writer.flush(fd); !flushed) {
    return fail_after_restore("could not flush the new bytes to " + device + ": " + flushed.error().text(), fd,
                              original, writer);
  }
  if (Status kept = reads_back_as(fd, flipped); !kept) {
    return fail_after_restore("could not confirm the new bytes on " + device + ": " + kept.error().text(), fd,
                              original, writer);
  }
  return velk::ok_status();
}

}  // namespace offload_core::fake_format
