// The hash lists written beside the footage: "manifest.mhl" (ASC MHL 2.0,
// the files verified on one destination) and "checksums.csv" (every file of
// the card with its verdict on that destination).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "engine/records/records.h"

namespace offload_core::mhl {

inline constexpr std::string_view kManifestFileName = "manifest.mhl";
inline constexpr std::string_view kChecksumsFileName = "checksums.csv";

// True for the characters an XML 1.0 document can hold at all (TAB, LF, CR
// and everything from U+0020 but the surrogates, U+FFFE and U+FFFF).
bool xml_allows(char32_t c);

// The first character of the text that XML 1.0 cannot hold, if any: a name
// holding one can never be written into a manifest.
std::optional<char32_t> first_char_xml_cannot_hold(std::string_view text);

// XML escaping: & < > " and ' as entities; TAB, LF and CR as character
// references (so they survive a reader's line-end and white-space handling);
// a character XML cannot hold, and bytes that are not UTF-8, as U+FFFD.
std::string escape(std::string_view text);

// RFC 3339 UTC text ("2024-05-06T12:00:00.5Z", no fraction for whole
// seconds); empty when the year lies outside 0-9999.
std::string time_text(const velk::UnixTime& t);

// What a manifest records about its own making.
struct ManifestStamp {
  std::optional<velk::UnixTime> created;  // creationdate and every hashdate
  std::string machine_name;
};

// Both lists name each file by velk::exact_name of its path: the copy's own
// name, or, for a file whose name is not UTF-8 (never copied, so listed only
// as not verified), its bytes escaped.

// The manifest's full text; no hashes element when files is empty.
std::string manifest_text(const std::vector<records::FileReport>& files, const ManifestStamp& stamp);

// The CSV's full text with the verdict of the destination at dest_index.
std::string checksums_text(const std::vector<records::FileReport>& files, std::size_t dest_index);

// Writes the manifest for exactly the given files, stamped now with this
// machine's name. The file is written under a temporary name, flushed and
// renamed over the final name, so a manifest is never seen half-written.
velk::Status write_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files);
velk::Status write_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                       const ManifestStamp& stamp);

// Writes the manifest of the destination at dest_index: the files verified
// there, in the order given (stamped now, or with the given stamp), the same
// way as write_mhl. The text is written as it is made, never held whole.
velk::Status write_destination_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                                   std::size_t dest_index);
velk::Status write_destination_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                                   std::size_t dest_index, const ManifestStamp& stamp);

// Writes the CSV the same way as the manifest; the first error is returned
// and an earlier file at the path is left whole.
velk::Status write_csv(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                       std::size_t dest_index);

}  // namespace offload_core::mhl
