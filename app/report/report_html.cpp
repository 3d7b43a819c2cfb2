/*
 * Builds the HTML page of one session's report for one destination. render_html turns the verdict
 * into headline, colour and advice, has helpers build blocks of markup from cards, destinations
 * and notes, and hands them as named values to the page template. The file list goes back to disk:
 * card_files reads the proof files in the card's folder on the chosen destination. Text from the
 * session and the proof files goes through text() on its way into markup.
 */
#include "app/report/report_html.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "app/config/endpoints.h"
#include "app/report/html_text.h"
#include "app/report/proof_files.h"
#include "app/report/report_fonts.h"
#include "app/report/report_stamp.h"
#include "app/report/report_template.h"
#include "common/text.h"
#include "common/time.h"
#include "common/white_space.h"
#include "engine/clips/file_kinds.h"
#include "engine/mhl/machine_name.h"
#include "platform/whole_file.h"

namespace offload_app::report {
namespace {

constexpr std::string_view kRed = "#c0392b";
constexpr std::string_view kAmber = "#b57614";
constexpr std::string_view kGreen = "#1f9d63";
constexpr std::string_view kGrey = "#8a8a90";

// Outside text (request, proof files, environment) as it enters the page:
// bytes that are not UTF-8 shown as U+FFFD, markup characters escaped,
// direction controls shown, the whole isolated from the text around it.
std::string text(std::string_view outside) { return outside_text(velk::utf8_lossy(outside)); }

// Only exactly 1 takes the first form, so 0 reads as a plural. Callers also pass endings that
// carry the verb: 1 gives "1 file was left", 3 gives "3 files were left".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// headline and lede are markup and go into the page unescaped, so they may hold only fixed wording
// and numbers. colour refers to one of the constants above, which outlive it.
struct Verdict {
  std::string headline;
  std::string lede;
  std::string_view colour;
};

// The order of the tests decides: an offload without footage is told so even when its verdict is
// verified, but a failed one stays failed. Verdicts other than failed and verified get the
// one-copy text.
Verdict verdict_of(const SessionReport& r) {
  const std::size_t cards = r.cards.size();
  // all_of is true of an empty list, so the count keeps a session without cards from reading as
  // one without footage.
  const bool no_footage =
      cards > 0 && std::all_of(r.cards.begin(), r.cards.end(), [](const CardLine& c) { return c.no_media; });
  if (no_footage && r.verdict != "failed") {
    std::string which = cards == 1 ? "the card" : "the " + std::to_string(cards) + " cards";
    return {"No <em>footage</em>",
            "Nothing on " + which +
                " was video, a photo or audio: only empty folders and camera files were copied, so no footage is "
                "backed up by this offload. If you expected footage, check the camera was showing its card and not "
                "its own internal storage.",
            kAmber};
  }
  if (r.verdict == "failed")
    return {"Not <em>verified</em>",
            "At least one card did not fully verify, so there is no copy you can trust yet. Please do not format the "
            "card until the offload verifies - re-run it, and try a different drive if it repeats.",
            kRed};
  if (r.verdict == "verified")
    return {"Safe to <em>format</em>",
            "All <b>" + std::to_string(cards) + " card" + plural(cards, "", "s") +
                "</b> verified byte for byte on <b>two independent drives</b>. The cards can be safely formatted in "
                "the camera.",
            kGreen};
  return {"<em>One</em> verified copy",
          "The footage copied and verified on one drive, so you have a good copy. It is not yet on a second, "
          "independent drive, so this is your only one, and if that drive fails the footage is gone. Formatting the "
          "card is your call: if you trust this copy and need to keep filming, go ahead, but please think twice first.",
          kAmber};
}

std::string dial_glyph(std::string_view verdict, std::string_view colour) {
  std::string glyph;
  if (verdict == "verified")
    glyph = R"(<path d="M37 51 l8.5 8.5 l17.5 -19.5" fill="none" stroke="COL" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/>)";
  else if (verdict == "failed")
    glyph = R"(<path d="M40 40 l20 20 M60 40 l-20 20" fill="none" stroke="COL" stroke-width="3.2" stroke-linecap="round"/>)";
  else
    glyph = R"(<path d="M50 36 v18 M50 62 v0.5" fill="none" stroke="COL" stroke-width="3.4" stroke-linecap="round"/>)";
  // Each drawing holds COL exactly once; without it find would give npos and replace would throw.
  glyph.replace(glyph.find("COL"), 3, colour);
  return glyph;
}

std::string redundancy(std::string_view verdict) {
  if (verdict == "verified")
    return "Two verified copies on two independent drives mean a single drive failure cannot lose this footage.";
  if (verdict == "failed") return "Not every file verified, so there is no copy of this footage you can rely on yet.";
  return "There is one verified copy, so a single drive failure could still lose this footage.";
}

// Names are compared as they came and listed in order of first sight, so cards from A, B and A
// again give "A · B". A card without a camera adds neither name nor separator.
std::string cameras_of(const SessionReport& r) {
  std::vector<std::string_view> seen;
  std::string joined;
  for (const CardLine& c : r.cards) {
    if (c.camera.empty() || std::find(seen.begin(), seen.end(), c.camera) != seen.end()) continue;
    if (!seen.empty()) joined += " \xC2\xB7 ";
    seen.push_back(c.camera);
    joined += text(c.camera);  // each name isolated on its own
  }
  return joined;
}

// Turns the prefix of an independence key into words: disk:2 gives "physical disk 2", letter:E
// gives "drive E:". The network forms name no host, and an unknown prefix reads as storage.
std::string independence_text(std::string_view key) {
  auto starts = [&](std::string_view p) { return key.substr(0, p.size()) == p; };
  if (starts("disk:")) return "physical disk " + text(key.substr(5));
  if (starts("hostip:") || starts("host:") || starts("unc:")) return "network host";
  if (starts("letter:")) return "drive " + text(key.substr(7)) + ":";
  return "storage";
}

std::string dest_boxes(const SessionReport& r) {
  std::string out;
  for (const DestLine& d : r.destinations) {
    // A state the report does not know is shown as it came, in grey.
    auto [colour, state] = d.status == "verified" ? std::pair{kGreen, std::string("Verified")}
                           : d.status == "partial" ? std::pair{kAmber, std::string("Partial")}
                           : d.status == "failed"  ? std::pair{kRed, std::string("Failed")}
                                                   : std::pair{kGrey, text(d.status)};
    out += "<div class=\"dest\"><div class=\"name\">" + text(d.label) + "</div><div class=\"path mono\">" +
           text(d.path) + "</div><div class=\"meta\"><span class=\"pill\" style=\"--st:" + std::string(colour) +
           "\"><span class=\"d\"></span>" + state + "</span><span class=\"indep mono\">" +
           independence_text(d.independence) + "</span></div></div>\n";
  }
  return out;
}

// page_cap in pdf_checks.cpp counts the text class="crow to set the PDF's page limit, so renaming
// the class could lower that limit. Three cards make four such rows, the total included.
std::string card_rows(const SessionReport& r) {
  std::string out;
  std::uint64_t files = 0, bytes = 0;
  for (const CardLine& c : r.cards) {
    files += c.files;
    bytes += c.bytes;
    const std::string_view colour = c.verified_copies > 1 ? kGreen : kAmber;
    out += "<div class=\"crow\"><span class=\"cn\">" + text(c.name) + "</span> <span class=\"cs\">" + text(c.camera) +
           "</span><span class=\"cs mono\">" + std::to_string(c.files) + " clips \xC2\xB7 " + gib_text(c.bytes) +
           " GB</span><span class=\"ck\" style=\"color:" + std::string(colour) + "\">\xE2\x9C\x93\xC3\x97" +
           std::to_string(c.verified_copies) + "</span></div>\n";
    if (!c.folder.empty()) out += "<div class=\"cpath mono\">Clips in " + text(c.folder) + "</div>\n";
  }
  out += "<div class=\"crow total\"><span class=\"cn\">Total</span> <span class=\"cs\"></span><span class=\"cs mono\">" +
         std::to_string(files) + " clips \xC2\xB7 " + gib_text(bytes) + " GB</span><span class=\"ck\"></span></div>";
  return out;
}

// Contents other than clips and media get no paragraph. The ending of card follows the number of
// cards, not of files: 1 file from 2 cards reads "1 file was left on the cards".
std::string contents_paragraph(const SessionReport& r) {
  if (r.contents == "clips")
    return "<p class=\"guide\"><b>Clips &amp; Photos:</b> clips and photos were filed flat under each card folder, "
           "with the card's other files under <span class=\"mono\">_card/</span>. The original card structure was not "
           "preserved, by choice; <span class=\"mono\">_verification/paths.tsv</span> maps every original path to its "
           "new one.</p>\n";
  if (r.contents == "media")
    return "<p class=\"guide\"><b>Media only:</b> video, photos and audio were filed flat under each card folder, with "
           "their sidecars. <b>" +
           std::to_string(r.left_on_card) + " file" + plural(r.left_on_card, " was", "s were") + " left on the card" +
           (r.cards.size() > 1 ? "s" : "") +
           "</b>, by choice, and named in <span class=\"mono\">_verification/paths.tsv</span>. The verdict above is "
           "about the files that were asked for.</p>\n";
  return "";
}

std::string notes_block(const SessionReport& r, const Verdict& v, std::string_view site) {
  std::string out = contents_paragraph(r);
  // This headline is compared letter for letter with the one verdict_of returns, so the two must
  // be changed together. The section is for sessions where the headline did not already say it:
  // some cards without footage among others, or a failed offload.
  if (v.headline != "No <em>footage</em>" &&
      std::any_of(r.cards.begin(), r.cards.end(), [](const CardLine& c) { return c.no_media; })) {
    out += "<div class=\"sec\">No footage</div>\n<ul class=\"notes\">";
    for (const CardLine& c : r.cards)
      if (c.no_media)
        out += "<li><b>" + text(c.name) +
               "</b> held no footage: only empty folders and camera files were copied from it.</li>";
    out += "</ul>\n";
  }
  // A verified session stops here, so its notes and the guide link are not shown; the paragraphs
  // above still are.
  if (r.verdict == "verified") return out;
  if (!r.notes.empty()) {
    out += "<div class=\"sec\">What to check</div>\n<ul class=\"notes\">";
    for (const std::string& note : r.notes) out += "<li>" + text(note) + "</li>";
    out += "</ul>\n";
  }
  // The domain goes through esc and not text(), because the isolation text() adds would end up
  // inside the link's address.
  out += "<p class=\"guide\">Not sure what this result means, or how to fix a card that will not verify? <a href=\"https://www." +
         esc(site) + "/velk/notes/how-velk-works.html#not-verified\">Read the short guide</a>.</p>\n";
  return out;
}

// An unreadable file gives nothing, and the caller decides what that costs: card_files drops the
// card's block without checksums.csv, but only the left-on-card band without paths.tsv.
std::optional<std::string> read_proof_file(const std::filesystem::path& card_dir, const char* name) {
  auto bytes = velk::platform::read_whole_file(card_dir / "_verification" / name, {.regular_only = true});
  if (!bytes.ok()) return std::nullopt;
  // A name that is not UTF-8 shows as U+FFFD rather than costing the card its list.
  return velk::utf8_lossy(*bytes);
}

// Only the name is escaped here; size, colour and mark must come from this code's own text.
// page_cap counts these rows by class="frow", so the class name matters there too.
std::string file_row(std::string_view name, std::string_view size, std::string_view colour, std::string_view mark) {
  return "<div class=\"frow\"><span class=\"fn mono\">" + text(name) + "</span><span class=\"fs mono\">" +
         std::string(size) + "</span><span class=\"fv\" style=\"color:" + std::string(colour) + "\">" +
         std::string(mark) + "</span></div>\n";
}

std::string band(std::string_view kind, std::size_t count) {
  return "<div class=\"band\"><span>" + std::string(kind) + "</span><span>" + std::to_string(count) + "</span></div>\n";
}

// One card's block of the file list, or nothing when its hash list cannot
// be read on this destination.
std::optional<std::string> card_files(const CardLine& card, std::size_t dest_index) {
  // card_dirs runs in step with the session's destinations; a short list or a blank entry means no
  // folder to read for this one.
  if (dest_index >= card.card_dirs.size() || velk::is_blank(card.card_dirs[dest_index])) return std::nullopt;
  const std::filesystem::path dir(card.card_dirs[dest_index]);
  auto csv = read_proof_file(dir, "checksums.csv");
  if (!csv) return std::nullopt;
  std::vector<ListedFile> files = parse_checksums(*csv);

  std::uint64_t total = 0;
  for (const ListedFile& f : files) total += f.bytes;
  std::string out = "<div class=\"fblock\"><div class=\"fcard\"><span class=\"cn\">" + text(card.name) +
                    "</span> <span class=\"cs\">" + text(card.camera) + "</span><span class=\"cs mono tot\">" +
                    std::to_string(files.size()) + " file" + plural(files.size(), "", "s") + " \xC2\xB7 " +
                    size_text(total) + "</span></div>\n";

  // media_kind's value is used directly as the index below, so this order has to match that enum.
  // A fifth kind would need both arrays enlarged, or the index would run past their end.
  static constexpr std::array<const char*, 4> kKinds = {"Video", "Photos", "Audio", "Other files"};
  std::array<std::vector<const ListedFile*>, 4> by_kind;
  for (const ListedFile& f : files) {
    std::string_view last = f.name;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    by_kind[static_cast<std::size_t>(offload_core::clips::media_kind(last))].push_back(&f);
  }
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    auto& list = by_kind[k];
    if (list.empty()) continue;
    // Names sort by byte value, so ASCII capitals come before small letters; entries of the same
    // name keep their order in checksums.csv.
    std::stable_sort(list.begin(), list.end(), [](const ListedFile* a, const ListedFile* b) { return a->name < b->name; });
    out += band(kKinds[k], list.size());
    for (const ListedFile* f : list)
      out += f->verified ? file_row(f->name, size_text(f->bytes), kGreen, "\xE2\x9C\x93")
                         : file_row(f->name, size_text(f->bytes), kRed, "not verified");
  }

  // The heading's count and total, taken from checksums.csv, are not raised by these paths; no
  // size is known for them here.
  if (auto tsv = read_proof_file(dir, "paths.tsv")) {
    std::vector<std::string> left = left_on_card(*tsv);
    if (!left.empty()) {
      out += band("Left on the card, by choice", left.size());
      for (const std::string& path : left) out += file_row(path, "", kGrey, "on card");
    }
  }
  out += "</div>\n";
  return out;
}

// One card's missing list does not stop the others. When no card gives a block the whole section
// is left out, heading included, rather than showing an empty page.
std::string file_list(const SessionReport& r, std::size_t dest_index) {
  std::string blocks;
  for (const CardLine& card : r.cards)
    if (auto block = card_files(card, dest_index)) blocks += *block;
  if (blocks.empty()) return "";
  const std::string where = dest_index < r.destinations.size() ? text(r.destinations[dest_index].label) : "this drive";
  return "<div class=\"page2\">\n<div class=\"sec\"><span>Files on " + where +
         "</span></div>\n<p class=\"fnote\">Every file this drive holds for this session, read from the proof files in "
         "each card's <span class=\"mono\">_verification</span> folder. Media first. A tick means the file was read back "
         "from this drive and matched the card.</p>\n" +
         blocks + "</div>";
}

// A variable that is not valid UTF-8 counts as unset, so operator_name moves on to its next
// source.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !velk::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string operator_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  // A desktop session on Linux rarely exports either: the machine's own name.
  return offload_core::mhl::machine_name();
}

// Gathers what the page needs beyond the session itself: clock, fonts and names. A caller of the
// longer render_html can fix these instead, though the proof files are still read from disk.
RenderEnv live_render_env() {
  RenderEnv env;
  env.geist = geist_font();
  env.geist_mono = geist_mono_font();
  env.now_secs = velk::now_unix().secs;
  env.operator_name = operator_name();
  env.site_domain = config::built_in_endpoints().site_domain;
  return env;
}

std::string render_html(const SessionReport& r, std::size_t dest_index) {
  return render_html(r, dest_index, live_render_env());
}

std::string render_html(const SessionReport& r, std::size_t dest_index, const RenderEnv& env) {
  const Verdict v = verdict_of(r);
  // This sum matches the total row of card_rows; file_list counts the entries in checksums.csv by
  // itself, so the two numbers come from different sources.
  std::uint64_t files = 0;
  for (const CardLine& c : r.cards) files += c.files;
  // The same rule as paper_from_setting, which picks the paper for printing; if they differed, the
  // page could be laid out for one size and printed on another.
  const std::string paper = velk::ascii_iequals(velk::trim_white_space(r.paper), "letter") ? "letter" : "A4";

  // Several values are finished markup, so a new one that comes from the session or the
  // environment has to go through text() first, as CLIENT and DATE do.
  const std::map<std::string, std::string, std::less<>> values = {
      {"GEIST", base64(env.geist)},
      {"GEIST_MONO", base64(env.geist_mono)},
      {"COLOUR", std::string(v.colour)},
      {"DIAL", dial_glyph(r.verdict, v.colour)},
      {"HEADLINE", v.headline},
      {"LEDE", v.lede},
      {"REPORT_ID", text(report_id(r.local_stamp, env.now_secs))},
      {"TIME", text(time_line(r.local_time, env.now_secs))},
      {"CLIENT", r.client.empty() ? "-" : text(r.client)},
      {"PROJECT", r.project.empty() ? "-" : text(r.project)},
      {"DATE", text(r.date)},
      {"CAMERAS", cameras_of(r)},
      {"NCARDS", std::to_string(r.cards.size())},
      {"OPERATOR", text(env.operator_name)},
      {"DESTS", dest_boxes(r)},
      {"CARDS", card_rows(r)},
      {"NOTES", notes_block(r, v, env.site_domain)},
      {"FILES", file_list(r, dest_index)},
      {"NFILES", std::to_string(files)},
      {"REDUNDANCY", redundancy(r.verdict)},
      {"VERSION", VELK_VERSION},
      {"PAPER", paper},
  };
  return fill_template(page_template(env.site_domain), values);
}

}  // namespace offload_app::report
