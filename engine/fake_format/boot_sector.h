// Recognising a card's first sector: a normal card file system, or one of the
// two kinds of wrap (the first 2 MiB complemented, optionally marked "not
// backed up" by bytes 510/511 also combined with 0x5A).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace offload_core::fake_format {

// Bytes the wrap inverts at the start of the partition.
inline constexpr std::size_t kWrapRegionBytes = 2 * 1024 * 1024;
// Bytes all recognition looks at.
inline constexpr std::size_t kFirstSectorBytes = 4096;

// Wrap kind of a first sector.
enum class WrappedKind : std::uint8_t { Wrapped = 0, WrappedNotBackedUp = 1, NotWrapped = 2 };

// Wrap state of a mounted card, as the command layer shows it
// (0 "readable", 1 "wrapped", 2 "wrapped-nb", 3 "unknown").
enum class CardState : std::uint8_t { Readable = 0, Wrapped = 1, WrappedNotBackedUp = 2, Unknown = 3 };

// How the privileged worker flips a partition.
enum class FlipMode : std::uint8_t { Wrap = 0, WrapNotBackedUp = 1, Unwrap = 2 };

// True when the bytes begin like a normal card file system: FAT, exFAT,
// NTFS (55 AA at 510) or an HFS Plus / HFSX header at 1024.
bool looks_like_boot_sector(std::span<const std::uint8_t> bytes);

// Which wrap, if any, the first sector carries. Empty bytes are NotWrapped.
WrappedKind wrapped_kind(std::span<const std::uint8_t> first_sector);

// The wrap transformation, in place; its own inverse for the same kind.
void apply_wrap_transform(std::span<std::uint8_t> region, bool not_backed_up);

// What a refused flip found at the start of the partition, for the refusal
// sentence (needs at least 1028 bytes).
std::string refusal_detail(std::span<const std::uint8_t> first_sector);

}  // namespace offload_core::fake_format
