/*
 * Renders the account of one card on one destination, either as a string or straight into a file.
 * put_transfer_log builds the text for both: it hands over the whole heading as one piece, then
 * one piece per listed file, so the file form needs no more than one piece at a time. The
 * destination index only picks which verified flag of each report counts; the overall verdict
 * comes from the caller and is not worked out from those flags.
 */
#include "engine/card/transfer_log.h"

#include "common/text.h"
#include "platform/atomic_write.h"

namespace offload_core::card {

// Any value other than 1 or 2 falls to RED, so an unexpected number cannot read as a verified
// card.
std::string_view verdict_sentence(std::uint8_t safety) {
  switch (safety) {
    case 2: return "GREEN: verified - safe to format";
    case 1: return "AMBER: single copy verified - not safe to format yet";
    default: return "RED: no verified copy";
  }
}

namespace {

// Every piece of the log, in order: the heading lines, then a line per file.
void put_transfer_log(const Layout& layout, const std::filesystem::path& card_folder,
                      const std::vector<FileReport>& files, std::size_t dest_index, std::uint8_t safety,
                      const clips::ClipPlan* plan, const std::vector<std::string>& warnings,
                      const velk::platform::ByteOut& put) {
  std::string out = "Velk - transfer log\n";
  // Every value is kept to its line: a line break or control character in
  // a name or a warning is written as an escape.
  const auto line = [&](std::string_view label, std::string_view value) {
    out += label;
    out += velk::one_line(value);
    out += '\n';
  };
  line("Client:   ", layout.client);
  line("Project:  ", layout.project);
  line("Date:     ", layout.date);
  line("Camera:   ", layout.camera);
  line("Card:     ", layout.card);
  if (!layout.label.empty()) line("Label:    ", layout.label);
  line("Layout:   ", layout.layout_template.pattern());
  // decision_line words every plan as media only, so a full-card copy has to arrive here with a
  // null plan.
  line("Contents: ", plan ? clips::decision_line(*plan)
                          : std::string("full card structure - every file copied as it is on the card"));
  for (const auto& w : warnings) line("Decision: ", w);
  line("Copied to: ", velk::path_text(card_folder));
  out += '\n';

  std::size_t verified = 0;
  for (const auto& f : files) verified += f.verified_on(dest_index) ? 1 : 0;
  out += "Files: " + std::to_string(files.size()) + " (" + std::to_string(verified) +
         " verified on this destination)\n";
  line("Overall: ", verdict_sentence(safety));
  out += '\n';
  put(out);

  for (const auto& f : files) {
    out.clear();
    out += f.verified_on(dest_index) ? "  VERIFIED  " : "  FAILED    ";
    const std::string bytes = std::to_string(f.bytes);
    // Right-aligns the size in 14 columns: 1048576 has 7 digits and gets 7 spaces before it. A
    // longer number is written in full and pushes the name to the right.
    if (bytes.size() < 14) out.append(14 - bytes.size(), ' ');
    out += bytes;
    out += "  ";
    out += velk::one_line(velk::exact_name(f.path));
    out += '\n';
    // The piece is a view into out, which the next file's line overwrites, so put must use or copy
    // the bytes before it returns.
    put(out);
  }
}

}  // namespace

std::string transfer_log_text(const Layout& layout, const std::filesystem::path& card_folder,
                              const std::vector<FileReport>& files, std::size_t dest_index, std::uint8_t safety,
                              const clips::ClipPlan* plan, const std::vector<std::string>& warnings) {
  std::string text;
  put_transfer_log(layout, card_folder, files, dest_index, safety, plan, warnings,
                   [&text](std::string_view piece) { text.append(piece); });
  return text;
}

velk::Status write_log(const std::filesystem::path& path, const Layout& layout,
                       const std::filesystem::path& card_folder, const std::vector<FileReport>& files,
                       std::size_t dest_index, std::uint8_t safety, const clips::ClipPlan* plan,
                       const std::vector<std::string>& warnings) {
  return velk::platform::write_file_atomic_streamed(path, [&](const velk::platform::ByteOut& out) {
    put_transfer_log(layout, card_folder, files, dest_index, safety, plan, warnings, out);
  });
}

}  // namespace offload_core::card
