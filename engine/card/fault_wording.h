// The operator's words for a failed copy: what happened to the files and the
// likely cause, picked from the technical failure text of one copy.
#pragma once

#include <string_view>

namespace offload_core::card {

// Both texts are fixed and live for the whole program.
struct FaultWording {
  std::string_view what;
  std::string_view why;
  friend bool operator==(const FaultWording&, const FaultWording&) = default;
};

// The run's own pair for a verified copy that could not be entered in the journal.
inline constexpr FaultWording kNotRecorded{
    "could not be recorded", "the drive stopped accepting writes, usually because it was unplugged or filled up"};

// The pair for failures that match no known text, also used when a
// destination failed without a recorded pair.
inline constexpr FaultWording kDidNotVerify{"did not verify", "the copy could not be confirmed"};

// The failure text of a copy whose card file changed while it was read, and
// its pair: the copies may not hold what the card holds now.
inline constexpr std::string_view kChangedWhileCopied = "changed on the card while it was copied";
inline constexpr FaultWording kChangedOnCard{
    "changed on the card while they were copied",
    "something was still writing to the card (a camera still recording, or another program), so the copies may not "
    "hold the whole file - run the card again once nothing writes to it"};

// The failure text of a copy that was not made because a folder on its way
// inside the card folder is a link or another drive, and its pair.
inline constexpr std::string_view kFolderNotOwn = "a folder on the way is a link or another drive";
inline constexpr FaultWording kFolderInTheWay{
    "were not written (a link or another drive stood where a folder goes)",
    "a folder inside the card's folder on the drive is a link to another place or another drive mounted there, and "
    "Velk never writes through one - remove it and run the card again"};

// Tests the failure text (case-sensitive substrings) against the known
// faults in a fixed order; the first match wins. Never fails.
FaultWording classify_fault(std::string_view failure);

}  // namespace offload_core::card
