// The report page: golden pages for a table of requests, the pieces they are
// made of, hostile text, and what the page refers to outside itself.
#include "app/report/report_html.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/report/html_text.h"
#include "app/report/proof_files.h"
#include "app/report/report_fonts.h"
#include "app/report/report_stamp.h"
#include "app/report/report_template.h"
#include "app/temp_home.h"
#include "engine/mhl/machine_name.h"
#include "support/scratch.h"

namespace offload_app::report {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::write_file;

// Taken from the path of this source file, so the golden pages are read from the source tree and
// it must be there when the tests run.
const fs::path kGolden = fs::path(__FILE__).parent_path() / "golden";

// 2 January 2025, 03:04:05 UTC.
constexpr std::int64_t kNow = 1735787045;

RenderEnv fixed_env() {
  RenderEnv env;
  env.geist = "GEIST-FONT";
  env.geist_mono = "MONO-FONT";
  env.now_secs = kNow;
  env.operator_name = "edit-bay-2";
  env.site_domain = "velk.example";
  return env;
}

// Only the exact value "1" rewrites. The page is written first and then compared with what was
// just written, so an updating run passes whatever the page holds; the changed files have to be
// looked at by hand.
void expect_golden(const std::string& page, const std::string& name) {
  if (const char* update = std::getenv("VELK_UPDATE_GOLDEN"); update && std::string(update) == "1")
    write_file(kGolden / name, page);
  EXPECT_EQ(page, read_file(kGolden / name)) << name << " (VELK_UPDATE_GOLDEN=1 rewrites it)";
}

// A card's proof files on one destination.
fs::path card_folder(const fs::path& root, const std::string& csv, const std::string& paths_tsv = "") {
  // parse_checksums skips the first line, so the header must be there or the first file would be
  // lost.
  write_file(root / "_verification/checksums.csv", "file,size_bytes,xxh3_128,modified_utc,verified\n" + csv);
  if (!paths_tsv.empty()) write_file(root / "_verification/paths.tsv", paths_tsv);
  return root;
}

const std::string kHash = "0123456789abcdef0123456789abcdef";
// The name goes in as it is given. One that holds a comma, a quote or a line break must come
// already quoted, as the "take 2" entry does.
std::string csv_line(const std::string& name, std::uint64_t size, const char* verified) {
  return name + "," + std::to_string(size) + "," + kHash + ",2025-01-02T03:04:05Z," + verified + "\n";
}

DestLine dest(std::string label, std::string status, std::string key) {
  return DestLine{std::move(label), "/media/op/" + std::string("drive"), std::move(status), std::move(key), {}};
}

class ReportPages : public ::testing::Test {
 protected:
  // Writes the proof files and returns a run that refers to them. card_dirs is matched to the
  // destinations by position: A001 has a folder for the first and an empty one for the second,
  // B001 has just one entry, so rendering destination 1 finds no file list for either card. The
  // figures in the card lines are set by hand; 3222798336 is the two clips, 3221225472 + 1572864.
  SessionReport two_card_run() {
    const fs::path a1 = card_folder(dir_ / "d1/A001",
                                    csv_line("CLIP/A001C002.MOV", 3221225472, "yes") +
                                        csv_line("CLIP/A001C001.MOV", 1572864, "yes") +
                                        csv_line("\"XML/A001, \"\"take 2\"\".xml\"", 1, "YES") +
                                        csv_line("DCIM/IMG_0001.JPG", 0, "NO") + csv_line("SOUND/T01.WAV", 5000, "yes"));
    const fs::path b1 = card_folder(dir_ / "d1/B001", csv_line("B001C001.MXF", 1048576, "yes"));
    SessionReport r;
    r.client = "Acme Films";
    r.project = "Night Shoot";
    r.date = "2025-01-02";
    r.verdict = "verified";
    r.cards = {CardLine{"A001", "FX6", 3, 3222798336, 2, 2, "", {a1.string(), ""}, false},
               CardLine{"B001", "FX6", 1, 1048576, 1, 2, "", {b1.string()}, false}};
    r.destinations = {dest("SHUTTLE A", "verified", "disk:4+7"), dest("RAID", "verified", "hostip:10.0.0.2")};
    r.local_time = "2 January 2025 · 14:05 CET";
    r.local_stamp = "20250102-140503";
    return r;
  }

  velk::test::ScratchDir dir_;
};

// Each case takes the base run, changes it and compares the whole page with its golden file. Any
// change to the template, wording or layout therefore shows in several files at once.
TEST_F(ReportPages, MatchGoldenPagesForATableOfRequests) {
  struct Case {
    const char* golden;
    std::function<void(SessionReport&)> change;
    std::size_t dest_index = 0;
  };
  // The second case renders the other destination of an unchanged run. The last one asks for
  // destination 5 where there are two, so the page must also come out when the index is past the
  // end.
  const Case cases[] = {
      {"verified.html", [](SessionReport&) {}},
      {"verified-second-drive.html", [](SessionReport&) {}, 1},
      {"failed-with-notes.html",
       [](SessionReport& r) {
         r.verdict = "failed";
         r.destinations[1].status = "failed";
         r.notes = {"B001: 2 files did not verify on RAID", "RAID stopped responding during the run"};
       }},
      {"single-letter-empty-client.html",
       [](SessionReport& r) {
         r.verdict = "single";
         r.client = "";
         r.date = "";
         r.paper = " LETTER ";
         r.destinations[1].status = "skipped";
         r.destinations.push_back(dest("USB", "partial", "letter:E"));
         r.notes = {"Only one drive verified"};
       }},
      {"media-only-left-on-card.html",
       [&](SessionReport& r) {
         // The count of 2 agrees with the two paths.tsv rows marked as left on the card, one of
         // which ends in CRLF.
         r.contents = "media";
         r.left_on_card = 2;
         r.cards.resize(1);
         r.cards[0].folder = "/media/op/drive/Acme/A001";
         card_folder(dir_ / "d1/A001", csv_line("A001C001.MOV", 2048, "yes"),
                     "# media only\nCLIP/A001C001.MOV\tA001C001.MOV\nGPS/TRACK.LOG\t(left on the card)\r\n"
                     "MISC/NOTES.TXT\t(left on the card)\n");
       }},
      {"clips-no-footage-card.html",
       [](SessionReport& r) {
         r.contents = "clips";
         r.verdict = "single";
         r.cards[1].no_media = true;
       }},
      {"no-footage-verified.html",
       [](SessionReport& r) {
         for (auto& c : r.cards) c.no_media = true;
         // With no folders at all there is no file list to read for the card.
         r.cards[0].card_dirs = {};
         r.cards[1].card_dirs = {};
       }},
      {"failed-no-footage.html",
       [](SessionReport& r) {
         r.verdict = "failed";
         r.cards.resize(1);
         r.cards[0].no_media = true;
         r.cards[0].camera = "";
         r.local_stamp = "2025-01-02_1405";  // not a stamp: the UTC clock instead
         // Blank once trimmed, so the time line falls back to the UTC clock, as time_line does for
         // " \t".
         r.local_time = "   ";
       },
       5},
  };
  for (const Case& c : cases) {
    SessionReport r = two_card_run();
    // The change has to come after two_card_run, which writes both cards' checksums.csv again each
    // time; the media case overwrites A001's list and would otherwise lose it.
    c.change(r);
    expect_golden(render_html(r, c.dest_index, fixed_env()), c.golden);
  }
}

// "failed" wins over everything; after it, cards that all lack footage; then "verified"; any other
// word, "Verified" with a capital included, reads as one copy. The dial's glyph follows the
// verdict word alone, so a verified run without footage keeps the verified glyph but takes the
// amber colour.
TEST_F(ReportPages, VerdictWordsColourAndDial) {
  struct Case {
    std::string verdict;
    std::size_t cards;
    bool all_no_media;
    const char* headline;
    const char* colour;
    const char* glyph;
    const char* lede_part;
  } cases[] = {
      {"verified", 1, false, "Safe to <em>format</em>", "#1f9d63", "M37 51", "All <b>1 card</b> verified"},
      {"verified", 3, false, "Safe to <em>format</em>", "#1f9d63", "M37 51", "All <b>3 cards</b> verified"},
      {"failed", 2, false, "Not <em>verified</em>", "#c0392b", "M40 40", "did not fully verify"},
      {"single", 2, false, "<em>One</em> verified copy", "#b57614", "M50 36", "verified on one drive"},
      {"Verified", 2, false, "<em>One</em> verified copy", "#b57614", "M50 36", "verified on one drive"},
      {"verified", 1, true, "No <em>footage</em>", "#b57614", "M37 51", "Nothing on the card was"},
      {"single", 2, true, "No <em>footage</em>", "#b57614", "M50 36", "Nothing on the 2 cards was"},
      {"failed", 2, true, "Not <em>verified</em>", "#c0392b", "M40 40", "did not fully verify"},
  };
  for (const Case& c : cases) {
    SessionReport r;
    r.verdict = c.verdict;
    for (std::size_t i = 0; i < c.cards; ++i) r.cards.push_back(CardLine{"C" + std::to_string(i), "", 0, 0, 1, 1, "", {}, c.all_no_media});
    const std::string page = render_html(r, 0, fixed_env());
    SCOPED_TRACE(c.verdict + " " + std::to_string(c.cards));
    EXPECT_NE(page.find(std::string("<h1>") + c.headline + "</h1>"), std::string::npos);
    EXPECT_NE(page.find(c.lede_part), std::string::npos);
    EXPECT_NE(page.find(std::string("--verdict:") + c.colour), std::string::npos);
    EXPECT_NE(page.find(std::string("<path d=\"") + c.glyph), std::string::npos);
    // The colour is looked for twice: in the style variable above, and here on the dial's stroke,
    // which has it written out. The width is matched only up to its decimal point.
    EXPECT_NE(page.find(std::string("stroke=\"") + c.colour + "\" stroke-width=\"3."), std::string::npos);
    // The no-footage list only where the headline does not already say it.
    const bool listed = page.find("<div class=\"sec\">No footage</div>") != std::string::npos;
    // In this table the list is expected in the failed run without footage alone, since there the
    // headline says "Not verified". For the other two runs without footage the headline already
    // says so.
    EXPECT_EQ(listed, c.all_no_media && c.verdict == "failed");
  }
}

// The names are chosen to look like the template's own placeholders, like markup and like broken
// UTF-8. They must come out as text, wherever on the page they stand.
TEST_F(ReportPages, HostileTextPrintsLiterally) {
  SessionReport r = two_card_run();
  r.client = "%%VERSION%%";
  r.project = "<b>&\"'";
  r.cards[0].name = "%%FILES%%<script>alert(1)</script>";
  r.cards[0].camera = "cam\r\nera";
  r.destinations[0].label = "%%GEIST%%";
  r.notes = {"bad \xff\xfe bytes"};
  r.verdict = "failed";
  // Replaces the list two_card_run wrote, so it has to come after that call. In the last name, C3
  // opens a two-byte character but "(" cannot continue it: that byte alone becomes U+FFFD and the
  // bracket stays.
  card_folder(dir_ / "d1/A001", csv_line("%%VERSION%%.MOV", 10, "yes") + csv_line("\"line\nbreak.MOV\"", 10, "yes") +
                                    csv_line("raw\xc3(.MOV", 10, "yes"));
  const std::string page = render_html(r, 0, fixed_env());
  EXPECT_NE(page.find("<div class=\"v\"><bdi>%%VERSION%%</bdi></div>"), std::string::npos);
  // The apostrophe is left as it is; esc() replaces only &, <, > and the double quote.
  EXPECT_NE(page.find("<div class=\"v\"><bdi>&lt;b&gt;&amp;&quot;'</bdi></div>"), std::string::npos);
  EXPECT_NE(page.find("%%FILES%%&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // This holds for the whole page, so the template may not contain a plain script tag either.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("cam\r\nera"), std::string::npos);
  EXPECT_NE(page.find("Files on <bdi>%%GEIST%%</bdi>"), std::string::npos);
  // Each of the two stray bytes gets a replacement character of its own, EF BF BD in UTF-8.
  EXPECT_NE(page.find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"fn mono\"><bdi>%%VERSION%%.MOV</bdi></span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"fn mono\"><bdi>line\nbreak.MOV</bdi></span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"fn mono\"><bdi>raw\xEF\xBF\xBD(.MOV</bdi></span>"), std::string::npos);
  // The values went in once: the version placeholder was never filled from them.
  EXPECT_EQ(page.find(">" VELK_VERSION ".MOV<"), std::string::npos);
}

// Direction controls are replaced by a visible <U+XXXX> mark, and each outside value is wrapped in
// <bdi> so that its direction cannot spill into the text around it. Card name, client, destination
// label and file name are each tried.
TEST_F(ReportPages, DirectionControlsShowWhereTheyStandAndOutsideTextIsIsolated) {
  // "evil", a right-to-left override, "gpj.MP4": unguarded it reads "evil4PM.jpg".
  SessionReport r = two_card_run();
  r.cards[0].name = "A\u202E100";
  r.client = "\u2067Acme";
  r.destinations[0].label = "\u200FSHUTTLE\u061C";
  card_folder(dir_ / "d1/A001", csv_line("CLIP/evil\u202Egpj.MP4", 10, "yes") + csv_line("DCIM/IMG_0001.JPG", 10, "yes"));
  const std::string page = render_html(r, 0, fixed_env());
  for (const char* control : {"\u202E", "\u2067", "\u200F", "\u061C"})
    EXPECT_EQ(page.find(control), std::string::npos) << "a control reached the page";
  const std::string evil = "<bdi>CLIP/evil<span class=\"ctl\">&lt;U+202E&gt;</span>gpj.MP4</bdi>";
  EXPECT_NE(page.find("<span class=\"fn mono\">" + evil + "</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"cn\"><bdi>A<span class=\"ctl\">&lt;U+202E&gt;</span>100</bdi></span>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"v\"><bdi><span class=\"ctl\">&lt;U+2067&gt;</span>Acme</bdi></div>"),
            std::string::npos);
  EXPECT_NE(page.find("<span>Files on <bdi><span class=\"ctl\">&lt;U+200F&gt;</span>SHUTTLE<span class=\"ctl\">&lt;U+061C&gt;</span></bdi></span>"),
            std::string::npos);
  // Filed by the name it really has: among the video, before the photos.
  const std::size_t video = page.find("<span>Video</span>"), photos = page.find("<span>Photos</span>");
  // Checked first because npos is the largest value, and the comparisons after it would say little
  // if the heading were missing.
  ASSERT_NE(video, std::string::npos);
  EXPECT_LT(video, page.find(evil));
  EXPECT_LT(page.find(evil), photos);
  // Every camera isolated on its own, the separator between them outside.
  r.cards[1].camera = "\xD7\x90\xD7\x91";  // Hebrew letters
  // The page is rendered again because the camera was changed after the first rendering.
  EXPECT_NE(render_html(r, 0, fixed_env()).find("<bdi>FX6</bdi> \xC2\xB7 <bdi>\xD7\x90\xD7\x91</bdi>"), std::string::npos);

  // Empty text gives no empty <bdi>. Together with the four controls on the page above, these
  // eight cover the twelve direction controls; a paragraph separator and a zero-width joiner are
  // not among them and pass through.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "<bdi>plain</bdi>"},
      {"a<b&", "<bdi>a&lt;b&amp;</bdi>"},
      {"\u202A\u202B\u202C\u202D\u2066\u2068\u2069\u200E",
       "<bdi><span class=\"ctl\">&lt;U+202A&gt;</span><span class=\"ctl\">&lt;U+202B&gt;</span>"
       "<span class=\"ctl\">&lt;U+202C&gt;</span><span class=\"ctl\">&lt;U+202D&gt;</span>"
       "<span class=\"ctl\">&lt;U+2066&gt;</span><span class=\"ctl\">&lt;U+2068&gt;</span>"
       "<span class=\"ctl\">&lt;U+2069&gt;</span><span class=\"ctl\">&lt;U+200E&gt;</span></bdi>"},
      {"\u2029\u200D", "<bdi>\u2029\u200D</bdi>"},  // not direction controls
  };
  for (const Case& c : cases) EXPECT_EQ(outside_text(c.in), c.out) << c.in;
}

// Uses the live settings, so the real fonts and domain are what is searched.
TEST_F(ReportPages, RefersToNothingOutsideItself) {
  std::string page = render_html(two_card_run(), 0, live_render_env());
  // Every url() is one of the two embedded fonts; take their data out of the way.
  int fonts = 0;
  // The font data must go before the scans below, because base64 text can hold "//" and would be
  // taken for an address. `at` stays on "url(" while the data after it is erased, so going on from
  // at + 4 finds the next one.
  for (std::size_t at = page.find("url("); at != std::string::npos; at = page.find("url(", at + 4), ++fonts) {
    const std::string data = "url(\"data:font/woff2;base64,";
    ASSERT_EQ(page.compare(at, data.size(), data), 0) << page.substr(at, 60);
    const std::size_t end = page.find('"', at + data.size());
    page.erase(at + data.size(), end - at - data.size());
  }
  EXPECT_EQ(fonts, 2);
  for (const char* loads : {"src=", "<link", "@import", "<script", "<img", "<iframe", "<object", "<embed"})
    EXPECT_EQ(page.find(loads), std::string::npos) << loads;
  // An outside address stands only in a link the reader may follow.
  for (const char* scheme : {"http:", "https:", "//"}) {
    // "//" is looked for on its own to catch addresses without a scheme as well. Stepping back 6,
    // the length of "https:", must land just after <a href=", so a link with plain "http:" fails
    // here too.
    for (std::size_t at = page.find(scheme); at != std::string::npos; at = page.find(scheme, at + 1)) {
      const std::size_t start = std::string(scheme) == "//" ? at - 6 : at;
      EXPECT_EQ(page.compare(start - 9, 9, "<a href=\""), 0) << page.substr(start - 20, 80);
    }
  }
}

TEST(ReportFonts, BothFontsTravelInsideEveryPage) {
  // WOFF2 files begin "wOF2"; both are embedded whole, base64-encoded.
  ASSERT_GT(geist_font().size(), 10000u);
  ASSERT_GT(geist_mono_font().size(), 10000u);
  EXPECT_EQ(geist_font().substr(0, 4), "wOF2");
  EXPECT_EQ(geist_mono_font().substr(0, 4), "wOF2");
  // The environment is left to its default, which must carry the real fonts, and an empty report
  // must still give a page.
  const std::string page = render_html(SessionReport{}, 0);
  EXPECT_NE(page.find("src:url(\"data:font/woff2;base64," + base64(geist_font()) + "\") format(\"woff2\")"),
            std::string::npos);
  EXPECT_NE(page.find("src:url(\"data:font/woff2;base64," + base64(geist_mono_font()) + "\") format(\"woff2\")"),
            std::string::npos);
}

// An ampersand is escaped even when it already begins an entity, so "&lt;" shows on the page as
// those four characters.
TEST(ReportText, EscapeBase64AndSizes) {
  EXPECT_EQ(esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(esc("&lt;"), "&amp;lt;");
  // The last entry has bytes above 0x7F, which must be read as unsigned: FF FE FD splits into 63,
  // 63, 59 and 61, giving "//79".
  struct B64 {
    const char* in;
    const char* out;
  } b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const B64& c : b64) EXPECT_EQ(base64(c.in), c.out) << c.in;
  // Below 1 MiB the unit is KB, below 1 GiB it is MB, both in whole numbers, and halves go to the
  // even one: 1536 bytes are 1.5 and give 2, 2560 are 2.5 and also give 2. One byte would round to
  // 0 but shows as 1 KB. Rounding does not change the unit, so 1048575 reads "1024 KB".
  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 KB"},          {1, "1 KB"},         {1023, "1 KB"},       {1536, "2 KB"},
               {2560, "2 KB"},       {1048575, "1024 KB"}, {1048576, "1 MB"},    {1572864, "2 MB"},
               {2621440, "2 MB"},    {3221225472, "3.0 GB"}, {1181116006, "1.1 GB"}, {UINT64_MAX, "17179869184.0 GB"}};
  for (const Size& c : sizes) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(gib_text(0), "0.0");
  EXPECT_EQ(gib_text(161061273), "0.1");  // just under 0.15 GiB
  EXPECT_EQ(gib_text(268435456), "0.2");  // 0.25 GiB: ties to even
  EXPECT_EQ(gib_text(402653184), "0.4");  // 0.375 GiB
}

// A row needs at least five fields, a closed quote with nothing after it, and a size that fits 64
// bits; 18446744073709551616 is one too many. Rows that break this are dropped and reading goes
// on, so extra.mov at the end is still found. A leading plus, blanks around a value and further
// columns are accepted.
TEST(ReportText, HashListLines) {
  const std::string csv =
      "file,size_bytes,xxh3_128,modified_utc,verified\r\n"
      "plain.mov,10,h,t,yes\r\n"
      "\"a, \"\"b\"\".mov\",+20, h ,t, YES \n"
      "\"multi\nline.mov\",30,h,t,no\n"
      "neg.mov,-5,h,t,yes\n"
      "frac.mov,1.5,h,t,yes\n"
      "sign.mov,+,h,t,yes\n"
      "huge.mov,18446744073709551616,h,t,yes\n"
      "short.mov,5,h,t\n"
      "nocomma\n"
      "\"unclosed.mov,5,h,t,yes\n"
      "\"after\"x,5,h,t,yes\n"
      "extra.mov,7,h,t,yes,more\n";
  // A file not marked "yes" stays in the list with false, so the report can show it as unverified.
  const std::vector<ListedFile> expected = {{"plain.mov", 10, true},
                                            {"a, \"b\".mov", 20, true},
                                            {"multi\nline.mov", 30, false},
                                            {"extra.mov", 7, true}};
  EXPECT_EQ(parse_checksums(csv), expected);
  EXPECT_TRUE(parse_checksums("file,size_bytes,xxh3_128,modified_utc,verified").empty());
  // The first line is skipped whatever it says. In a path, backslash-n stands for a line break and
  // a doubled backslash for one, and both are turned back. The row for B was copied, so it is left
  // out.
  EXPECT_EQ(left_on_card("header\nA.LOG\t(left on the card)\r\nB\tb\nC D.TXT\t(left on the card)\n"
                         "line\\nbreak\\\\.LOG\t(left on the card)"),
            (std::vector<std::string>{"A.LOG", "C D.TXT", "line\nbreak\\.LOG"}));
}

// A stamp is judged by its shape alone, eight digits, a hyphen and six digits, so 99999999-999999
// passes. With any other text the stamp and the id come from the UTC clock, 03:04:05 here. The id
// drops the seconds: 140503 becomes 1405.
TEST(ReportText, StampIdAndTimeLine) {
  struct Stamp {
    const char* text;
    bool valid;
  } stamps[] = {{"20250102-140503", true},  {"99999999-999999", true}, {"20250102_140503", false},
                {"20250102-14050", false},  {"20250102-1405033", false}, {"2025010a-140503", false}, {"", false}};
  for (const Stamp& s : stamps) EXPECT_EQ(valid_stamp(s.text), s.valid) << s.text;
  EXPECT_EQ(report_stamp("20250102-140503", kNow), "20250102-140503");
  EXPECT_EQ(report_stamp("bad", kNow), "20250102-030405");
  EXPECT_EQ(report_id("20250102-140503", kNow), "VELK-20250102-1405");
  EXPECT_EQ(report_id("", kNow), "VELK-20250102-0304");
  EXPECT_EQ(time_line(" 2 Jan, 14:05 ", kNow), "2 Jan, 14:05");
  EXPECT_EQ(time_line("", kNow), "2 January 2025 \xC2\xB7 03:04 UTC");
  EXPECT_EQ(time_line(" \t", kNow), "2 January 2025 \xC2\xB7 03:04 UTC");
}

// COMPUTERNAME comes before HOSTNAME, and a value that is not valid UTF-8 is passed over as if it
// were unset. The machine's own name is asked for only when neither can be used.
TEST(ReportText, OperatorFromEnvironmentThenMachineName) {
  velk::test::EnvVar computer("COMPUTERNAME"), host("HOSTNAME");
  computer.set("STAGE-MAC");
  host.set("stage-linux");
  EXPECT_EQ(operator_name(), "STAGE-MAC");
  computer.set("bad\xff");
  EXPECT_EQ(operator_name(), "stage-linux");
  computer.unset();
  host.unset();
  EXPECT_EQ(operator_name(), offload_core::mhl::machine_name());
}

// The value of A looks like the placeholder B and must stay as it is, because filled-in text is
// not searched again. Unknown names such as C and a lone %% are left in place too; this is what
// keeps a client called %%VERSION%% literal.
TEST(ReportTemplate, FillsInOnePass) {
  EXPECT_EQ(fill_template("<%%A%%|%%B%%|%%C%%|50%% off|%%>", {{"A", "%%B%%"}, {"B", "b"}}),
            "<%%B%%|b|%%C%%|50%% off|%%>");
  const std::string page = page_template("velk.example");
  EXPECT_NE(page.find("<a href=\"https://www.velk.example/velk/?utm_source=velk-report\">velk.example/velk</a>"),
            std::string::npos);
}

}  // namespace
}  // namespace offload_app::report
