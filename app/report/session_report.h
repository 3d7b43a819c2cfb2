// What the page sends at the end of a queue to have the session reports
// written, and what writing them gives back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace offload_app::report {

// One card of the run, in the page's order.
struct CardLine {
  std::string name;
  std::string camera;  // may be empty
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t verified_copies = 0;
  std::uint64_t dest_count = 0;  // carried, never shown
  std::string folder;            // where a media-only copy filed the clips; shown when not empty
  // The card's folder on each destination, by destination index; "" means none.
  std::vector<std::string> card_dirs;
  bool no_media = false;  // the card held no video, photo or audio
};

// One destination of the run. Its position in the request's list is its
// index everywhere in the report, skipped destinations included.
struct DestLine {
  std::string label;
  std::string path;
  std::string status;        // "verified", "partial", "failed" or "skipped"
  std::string independence;  // the destination's independence key
  // The session folders the run's cards landed in; the reports go there.
  std::vector<std::string> session_dirs;
};

struct SessionReport {
  std::string client;
  std::string project;
  std::string date;
  std::string verdict;  // "verified", "failed" or another word ("single")
  std::vector<CardLine> cards;
  std::vector<DestLine> destinations;
  std::vector<std::string> notes;
  std::string layout;  // carried, not shown
  std::string contents;
  std::uint64_t left_on_card = 0;
  std::string local_time;   // the operator's clock, for the time line
  std::string local_stamp;  // "YYYYMMDD-HHMMSS" in the operator's clock
  std::string paper;        // "letter" prints on US Letter, anything else on A4
};

// One report file that is to get a PDF beside it. All jobs of one
// destination share one rendering, so it is printed once.
struct PdfJob {
  std::filesystem::path report;
  std::shared_ptr<const std::string> html;
};

struct Written {
  std::vector<std::string> paths;     // every report written, in order
  std::vector<std::string> problems;  // one sentence per refusal or failure
  std::vector<PdfJob> jobs;           // never sent to the page
};

}  // namespace offload_app::report
