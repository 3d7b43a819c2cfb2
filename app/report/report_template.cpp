/*
 * Builds the report's HTML in two steps: page_template joins the fixed head, the product link and
 * the fixed tail into one template, and fill_template then swaps the marks in it for the caller's
 * text. The styles are inline and both fonts arrive as base64 text inside them, so the page needs
 * no other file to display. Neither function keeps anything between calls. Values go in exactly as
 * given, so the caller must hand over text already fit for the place where its mark stands.
 */
#include "app/report/report_template.h"

#include "app/report/html_text.h"

namespace offload_app::report {
namespace {

// Everything up to the footer's product link.
constexpr std::string_view kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velk - verified offload report</title>
<style>
@font-face{font-family:"Geist";src:url("data:font/woff2;base64,%%GEIST%%") format("woff2");font-weight:100 900;font-style:normal}
@font-face{font-family:"Geist Mono";src:url("data:font/woff2;base64,%%GEIST_MONO%%") format("woff2");font-weight:100 900;font-style:normal}
:root{--ink:#1d1d1f;--ink2:#54545a;--muted:#8a8a90;--hair:rgba(0,0,0,.10);--hair2:rgba(0,0,0,.16);--sky:#6ab8f7;--verdict:%%COLOUR%%}
*{box-sizing:border-box}
html,body{margin:0}
body{background:#e7e7ea;padding:28px 16px;color:var(--ink);font-family:"Geist",sans-serif;-webkit-font-smoothing:antialiased;-webkit-print-color-adjust:exact;print-color-adjust:exact}
.mono{font-family:"Geist Mono",monospace}
bdi{overflow-wrap:anywhere}
.ctl{color:#c0392b;font-weight:550}
.bar{max-width:800px;margin:0 auto 12px;text-align:right}
.bar button{font:inherit;font-size:12.5px;font-weight:550;padding:7px 14px;border:1px solid var(--hair2);border-radius:8px;background:#fff;color:var(--ink);cursor:pointer}
.sheet{background:#fff;max-width:800px;margin:0 auto;border:1px solid var(--hair);box-shadow:0 30px 80px rgba(0,0,0,.14),0 2px 8px rgba(0,0,0,.06);padding:48px 52px 34px}
.top{display:flex;justify-content:space-between;align-items:flex-start;gap:16px;padding-bottom:18px;border-bottom:1px solid var(--hair)}
.mark{font-size:19px;font-weight:700;letter-spacing:-.03em}
.mark i,.by i{font-style:normal;color:var(--sky)}
.by{font-size:12.5px;color:var(--ink2);margin-left:9px}
.eyebrow,.sec,.k{font-size:9.5px;font-weight:550;letter-spacing:.14em;text-transform:uppercase;color:var(--muted)}
.eyebrow{margin-top:7px}
.stamp{text-align:right;font-size:11px;line-height:1.6;color:var(--ink2)}
.verdict{display:flex;align-items:center;gap:24px;margin:30px 0 28px}
.dial{flex:none}
h1{font-size:41px;font-weight:640;letter-spacing:-.035em;line-height:.98;margin:0 0 12px}
h1 em{font-style:italic}
.lede{font-size:13.5px;line-height:1.55;color:var(--ink2);max-width:46ch;margin:0}
.lede b{color:var(--ink)}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:1px;background:var(--hair);border:1px solid var(--hair)}
.cell{background:#fff;padding:13px 15px}
.v{font-size:13.5px;margin-top:5px;overflow-wrap:anywhere}
.sec{display:flex;align-items:center;gap:12px;margin:30px 0 12px}
.sec::after{content:"";flex:1;height:1px;background:var(--hair)}
.sec>span{min-width:0}
.dest{display:grid;grid-template-columns:1fr auto;gap:4px 18px;align-items:center;padding:13px 15px;border:1px solid var(--hair);border-radius:10px;margin-bottom:8px;break-inside:avoid}
.dest .name{font-size:13.5px;font-weight:550;overflow-wrap:anywhere}
.dest .path{grid-column:1;font-size:11px;color:var(--muted);word-break:break-all}
.dest .meta{grid-column:2;grid-row:1/span 2;text-align:right}
.pill{display:inline-flex;align-items:center;gap:6px;font-size:11px;font-weight:550;padding:2px 9px;border:1px solid;border-radius:999px;color:var(--st);border-color:color-mix(in srgb,var(--st) 30%,#fff);background:color-mix(in srgb,var(--st) 10%,#fff)}
.pill .d{width:5px;height:5px;border-radius:50%;background:var(--st)}
.indep{display:block;font-size:10.5px;color:var(--muted);margin-top:5px}
.cards{border:1px solid var(--hair);border-radius:10px;overflow:hidden}
.crow{display:grid;grid-template-columns:auto 1fr auto auto;gap:10px;align-items:baseline;background:#fff;padding:11px 15px;border-top:1px solid var(--hair);break-inside:avoid}
.crow:first-child{border-top:0}
.crow .cn{font-size:12.5px;font-weight:550;overflow-wrap:anywhere}
.crow .cs{font-size:11px;color:var(--ink2)}
.crow .ck{font-size:10.5px;font-weight:550;text-align:right;min-width:34px}
.crow.total{background:#fafafa}
.cpath{font-size:10.5px;color:var(--muted);padding:0 15px 10px;background:#fff;word-break:break-all}
.stmt,.notes,.guide{font-size:12.5px;line-height:1.6;color:var(--ink2)}
.stmt{border-left:2px solid var(--verdict);padding-left:14px;margin:0}
.notes{list-style:none;padding:0;margin:0}
.notes li{position:relative;padding-left:18px;margin:4px 0;overflow-wrap:anywhere}
.notes li::before{content:"";position:absolute;left:0;top:.8em;width:9px;height:2px;background:var(--verdict)}
.guide{margin:14px 0 0}
.guide a{color:var(--verdict);text-decoration:underline;text-decoration-color:color-mix(in srgb,var(--verdict) 35%,transparent);text-underline-offset:2px}
.foot{display:flex;justify-content:space-between;gap:20px;margin-top:34px;padding-top:16px;border-top:1px solid var(--hair)}
.foot .fl{font-size:11px;line-height:1.6}
.foot .fl a{color:var(--ink);text-decoration:none}
.foot .fr{font-size:10px;line-height:1.6;color:var(--muted);text-align:right}
.page2{break-before:page;page-break-before:always}
.fnote{font-size:11.5px;line-height:1.55;color:var(--ink2);margin:0 0 6px}
.fcard{display:flex;align-items:baseline;gap:10px;margin-top:20px;padding-top:10px;border-top:1px solid var(--hair2);break-after:avoid}
.fcard .cn{font-size:12.5px;font-weight:550;overflow-wrap:anywhere}
.fcard .cs{font-size:11px;color:var(--ink2)}
.fcard .tot{margin-left:auto;white-space:nowrap}
.band{display:flex;justify-content:space-between;margin-top:10px;padding:4px 0;font-size:9.5px;letter-spacing:.12em;text-transform:uppercase;color:var(--muted);break-after:avoid}
.frow{display:grid;grid-template-columns:1fr minmax(64px,auto) auto;gap:12px;padding:4px 0;border-bottom:1px solid var(--hair);font-size:10.5px;break-inside:avoid;page-break-inside:avoid}
.frow .fn{word-break:break-all}
.frow .fs{text-align:right;color:var(--ink2)}
.frow .fv{text-align:right;min-width:16px;font-weight:550}
@media print{body{background:#fff;padding:0;font-variant-ligatures:none;font-feature-settings:"liga" 0,"clig" 0}.sheet{max-width:none;border:0;box-shadow:none;padding:24px 8mm}.bar{display:none}}
@media (max-width:560px){.sheet{padding:32px 24px}.grid{grid-template-columns:1fr}.verdict{flex-direction:column;align-items:flex-start}}
@page{size:%%PAPER%%;margin:12mm}
</style>
</head>
<body>
<div class="bar"><button type="button" onclick="window.print()">Save as PDF…</button></div>
<div class="sheet">
<div class="top">
<div><span class="mark">Velk<i>.</i></span><span class="by">by t&ouml;rvel<i>.</i></span><div class="eyebrow">Verified offload report</div></div>
<div class="stamp mono">%%REPORT_ID%%<br>%%TIME%%</div>
</div>
<div class="verdict">
<svg class="dial" width="92" height="92" viewBox="0 0 100 100" aria-hidden="true"><circle cx="50" cy="50" r="46" fill="none" stroke="%%COLOUR%%" stroke-width="4" stroke-dasharray="0.5 5" stroke-linecap="round" opacity="0.55"/><circle cx="50" cy="50" r="37" fill="none" stroke="%%COLOUR%%" stroke-width="1.4"/>%%DIAL%%</svg>
<div><h1>%%HEADLINE%%</h1><p class="lede">%%LEDE%%</p></div>
</div>
<div class="grid">
<div class="cell"><div class="k">Client</div><div class="v">%%CLIENT%%</div></div>
<div class="cell"><div class="k">Project</div><div class="v">%%PROJECT%%</div></div>
<div class="cell"><div class="k">Shoot date</div><div class="v mono">%%DATE%%</div></div>
<div class="cell"><div class="k">Cameras</div><div class="v">%%CAMERAS%%</div></div>
<div class="cell"><div class="k">Cards</div><div class="v mono">%%NCARDS%%</div></div>
<div class="cell"><div class="k">Operator</div><div class="v mono">%%OPERATOR%%</div></div>
</div>
<div class="sec">Copies</div>
%%DESTS%%
<div class="sec">Cards</div>
<div class="cards">%%CARDS%%</div>
<div class="sec">Verification</div>
<p class="stmt">Every verified file was copied and then read back from the destination itself, <b>not from this computer's memory</b>. <b>%%NFILES%%</b> file checksums (<span class="mono">xxHash3-128</span>, ASC-MHL v2) were compared against the source. %%REDUNDANCY%%</p>
%%NOTES%%
%%FILES%%
<div class="foot">
<div class="fl">Checked with <b>Velk</b> %%VERSION%%, free card offloading for Mac and Windows<br>)html";

// Starts inside the footer's left column, which the head leaves open: the first closing tag here
// ends that column, and the last two div closings end the footer and the sheet. Neither part is
// balanced alone, so a change of nesting in the head needs its match here. This part holds no
// placeholders.
constexpr std::string_view kPageTail = R"html(</div>
<div class="fr">Per-file checksum manifests (ASC-MHL v2 + CSV)<br>sit in each card's _verification folder.</div>
</div>
</div>
</body>
</html>
)html";

}  // namespace

std::string page_template(std::string_view site_domain) {
  // Escaped once, because the same text goes both into the quoted link address and into the
  // visible link.
  const std::string site = esc(site_domain);
  std::string page(kPageHead);
  page += "<a href=\"https://www." + site + "/velk/?utm_source=velk-report\">" + site + "/velk</a>";
  page += kPageTail;
  return page;
}

// Walks the page from mark to mark, with pos at the first byte not yet copied to out. A name may
// stand in several places, as COLOUR does in the styles and in the dial, and each place is looked
// up and filled separately. Nothing is escaped here: card names, the CSS colour and the font data
// are all inserted byte for byte.
std::string fill_template(std::string_view page, const std::map<std::string, std::string, std::less<>>& values) {
  static constexpr std::string_view kMark = "%%";
  std::string out;
  // Only a starting size: long values such as the fonts can push the result past it, and the
  // string then grows as needed.
  out.reserve(page.size());
  std::size_t pos = 0;
  // Each round that does not leave the loop moves pos at least two bytes on, past an opening mark,
  // so the walk ends on any input. An empty page gives an empty result.
  while (pos < page.size()) {
    std::size_t open = page.find(kMark, pos);
    if (open == std::string_view::npos) break;
    // The search starts after both opening bytes, so the marks cannot overlap: "%%%" has an
    // opening mark but no closing one.
    std::size_t close = page.find(kMark, open + kMark.size());
    // An opening mark without a partner ends the walk, and the text from pos on, mark included, is
    // copied after the loop.
    if (close == std::string_view::npos) break;
    // The name is what lies between the marks: in "%%DATE%%" open is 0 and close is 6, so 6 - 0 -
    // 2 = 4 bytes, "DATE". The match is exact, including case. The map's std::less<> lets the view
    // be looked up without building a string.
    auto it = values.find(page.substr(open + kMark.size(), close - open - kMark.size()));
    if (it == values.end()) {
      // Not a placeholder: keep the first "%%" and look again after it.
      out.append(page.substr(pos, open + kMark.size() - pos));
      // Only the opening mark is passed, because the closing one may open a real placeholder. In
      // "%%x%%DATE%%" the name "x" is unknown, so pos becomes 2 and the next round finds DATE
      // between 3 and 9. A lone "%" right before a placeholder does hide it: "%%%DATE%%" is read
      // as the name "%DATE" and stays as written.
      pos = open + kMark.size();
      continue;
    }
    out.append(page.substr(pos, open - pos));
    out.append(it->second);
    // Both positions count in page, not in out, so the search goes on behind the placeholder and
    // never enters the inserted value.
    pos = close + kMark.size();
  }
  // Copies the rest after the last filled or kept mark. pos is at most page.size() here, so substr
  // cannot throw, and at the very end it adds nothing.
  out.append(page.substr(pos));
  return out;
}

}  // namespace offload_app::report
