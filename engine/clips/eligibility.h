// Whether a card may be copied media only. Cards whose clips are several
// files in a fixed folder structure (P2 and XF, RED, AVCHD, Blackmagic RAW)
// always keep that structure; the refusal names the file that proved it.
//
// The tests look only at fixed folders and one or two levels below them, and
// never fail: an unreadable folder holds nothing. Each answers the
// card-relative path ("/" form) of the first file or folder that proves the
// structure, or nothing. They block on the card.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace offload_core::clips {

// Nothing when the copy may go ahead (always so for a full-structure copy),
// else the refusal sentence for the operator. The tests run in the order
// P2/XF, RED, AVCHD, Blackmagic and the first finding decides.
std::optional<std::string> eligibility_for(const std::filesystem::path& card_root, bool media_only);

// MXF essence in CONTENTS/VIDEO or CONTENTS/AUDIO, clip XML in CONTENTS/CLIP,
// or MXF in a CONTENTS/CLIPS* folder (any case) or one level below it.
std::optional<std::string> contents_has_clips(const std::filesystem::path& card_root);

// An R3D file in the root, in an .RDC folder of the root, or in an .RDC
// folder of an .RDM magazine folder of the root.
std::optional<std::string> red_has_clips(const std::filesystem::path& card_root);

// An MTS or M2TS file in PRIVATE/AVCHD/BDMV/STREAM, AVCHD/BDMV/STREAM,
// BDMV/STREAM or PRIVATE/BDMV/STREAM (tried in that order).
std::optional<std::string> has_avchd_streams(const std::filesystem::path& card_root);

// A BRAW file in the root or one folder down; else a root folder named
// "proxy" in any case, answered with a "/" after its name.
std::optional<std::string> blackmagic_has_clips(const std::filesystem::path& card_root);

}  // namespace offload_core::clips
