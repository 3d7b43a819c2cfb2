/*
 * Turns the technical failure text of one copy into fixed phrases for the operator by testing for
 * known substrings from top to bottom. A text holding several of them gets the wording of the
 * earliest test, and an empty or unknown text falls through to the general pair.
 */
#include "engine/card/fault_wording.h"

namespace offload_core::card {

FaultWording classify_fault(std::string_view failure) {
  const auto has = [&](std::string_view s) { return failure.find(s) != std::string_view::npos; };
  // These two tests use the header's constants; the phrases further down are literals and must be
  // kept equal to the failure texts they look for.
  if (has(kChangedWhileCopied)) return kChangedOnCard;
  if (has(kFolderNotOwn)) return kFolderInTheWay;
  // The system's text for ENAMETOOLONG, whether the copy could not be
  // created or not renamed: the name itself is the cause, not the drive.
  if (has("File name too long")) {
    return {"could not be made (name too long)",
            "the file's name, or its whole path on the drive, is longer than the drive's file system allows"};
  }
  if (has("short read") || has("write failed")) {
    return {"were cut short",
            "the copy stopped part way, so a file is incomplete, from a disconnect mid-copy or a full drive"};
  }
  if (has("verify mismatch")) {
    return {"did not match the card",
            "some bytes changed in transit or on the drive, usually a worn cable or card reader"};
  }
  if (has("verify read failed")) {
    return {"could not be read back",
            "the drive could not read a file back after writing it, often a failing or aging drive"};
  }
  // A rename refused because of the name's length has already been answered above, with the name
  // as the cause.
  if (has("rename failed")) {
    return {"could not be given their names",
            "the drive would not rename a finished copy, often because the file is open in another app or the drive "
            "was unplugged"};
  }
  return kDidNotVerify;
}

}  // namespace offload_core::card
