// Reading back the proof files a card's copy left in its "_verification"
// folder on a destination, for the report's file list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace offload_app::report {

struct ListedFile {
  std::string name;  // path inside the card folder
  std::uint64_t bytes = 0;
  bool verified = false;  // read back from this drive and matched the card
  bool operator==(const ListedFile&) const = default;
};

// The files of a "checksums.csv" text (header line dropped). A name in double
// quotes may hold commas, doubled quotes and line breaks; a line whose
// size is not a whole number, or that has fewer than four fields after the
// name, is dropped, as is a quoted name followed by anything but ",".
std::vector<ListedFile> parse_checksums(std::string_view text);

// The card paths that a "paths.tsv" text marks as left on the card by choice
// (lines ending in a tab and "(left on the card)"), in file order, each
// path's escapes undone (velk::from_record_field).
std::vector<std::string> left_on_card(std::string_view paths_tsv);

}  // namespace offload_app::report
