/*
 * Makes a sparse image file, formats it as ext4 and loop-mounts it, each step run through the
 * shell and needing the one before. A check that fails leaves its reason in why_not_ and mounted_
 * false.
 */
#include "support/card_image.h"

#include <unistd.h>

#include "support/scratch.h"

namespace velk::test {

CardImage::CardImage(std::filesystem::path mount_point, int megabytes) : mount_point_(std::move(mount_point)) {
  if (::geteuid() != 0) {
    why_not_ = "needs root to mount a card image";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(mount_point_, ec);
  const std::string image = "'" + mount_point_.string() + ".img'";
  if (run_shell("truncate -s " + std::to_string(megabytes) + "M " + image + " && mkfs.ext4 -q -F " + image +
                " >/dev/null 2>&1") != 0) {
    why_not_ = "mkfs.ext4 cannot build a card image";
    return;
  }
  if (run_shell("mount -o loop " + image + " '" + mount_point_.string() + "' 2>/dev/null") != 0) {
    why_not_ = "cannot loop-mount a card image here";
    return;
  }
  // Set only after mount succeeded, so the destructor never unmounts a folder this object did not
  // mount.
  mounted_ = true;
  // A fresh ext4 file system holds lost+found; a card does not.
  std::filesystem::remove_all(mount_point_ / "lost+found", ec);
}

CardImage::~CardImage() {
  const std::string at = "'" + mount_point_.string() + "'";
  // Plain umount fails while something uses the mount; -l then detaches it at once.
  if (mounted_) run_shell("umount " + at + " 2>/dev/null || umount -l " + at);
}

}  // namespace velk::test
