/*
 * Builds the manifest and the checksum table from the same file reports. put_manifest and
 * put_checksums hand their text piece by piece to a ByteOut, so one body of code serves both the
 * string functions, which append the pieces to a string, and the write functions, which stream
 * them into an atomic file write. The manifest takes a predicate that picks the files, while the
 * table gives every file a row. Names reach the manifest through escape and the table through
 * csv_field, so a new text field needs the matching one.
 */
#include "engine/mhl/hash_lists.h"

#include <cstdio>

#include "common/hash.h"
#include "common/text.h"
#include "engine/mhl/machine_name.h"
#include "platform/atomic_write.h"

namespace offload_core::mhl {
namespace {

std::string optional_time_text(const std::optional<velk::UnixTime>& t) { return t ? time_text(*t) : std::string(); }

// A CSV field: quoted, inner quotes doubled, when it holds a comma, a quote
// or a line break (a reader ends a row at a bare CR as well as at LF).
std::string csv_field(const std::string& text) {
  // A field with none of these characters is returned as it stands. Otherwise a,"b" becomes
  // "a,""b""": one quote opens the field, each inner quote is written twice, and one quote closes
  // it.
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

bool xml_allows(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::optional<char32_t> first_char_xml_cannot_hold(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    // The text is checked by whole characters, not bytes: len receives the length of the character
    // at i, and the step below moves past all of it.
    const char32_t c = velk::decode_utf8_at(text, i, &len);
    if (!xml_allows(c)) return c;
    i += len;
  }
  return std::nullopt;
}

std::string escape(std::string_view raw) {
  // Bytes that are not UTF-8 are replaced before the loop, so it works on valid text only. The
  // view below points into this string, which must therefore live as long as the loop.
  const std::string clean = velk::utf8_lossy(raw);
  const std::string_view text = clean;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = velk::decode_utf8_at(text, i, &len);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // A reader turns a written CR into LF and may fold TAB and LF into
      // blanks; as references they come back as they were, and the element
      // stays on its line.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // An allowed character is copied as its original bytes, so a name in any script stays
        // readable in the manifest. Only what XML forbids, such as U+0001, is lost to the
        // replacement character.
        if (xml_allows(c))
          out.append(text.substr(i, len));
        else
          out += "\xEF\xBF\xBD";  // U+FFFD: the document must stay well-formed
    }
    i += len;
  }
  return out;
}

std::string time_text(const velk::UnixTime& t) {
  const velk::CivilTime c = velk::civil_from_unix(t.secs);
  // The format below has room for a four-digit year. Callers take the empty result as "no time":
  // the manifest then drops the modification attribute and the table leaves its column empty.
  if (c.year < 0 || c.year > 9999) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  std::string out = buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanos));
    // Nine digits with leading zeros keep the place value, then trailing zeros go: 1000000
    // nanoseconds give "001000000" and end as ".001". The trimming loop always stops, because a
    // non-zero count has a non-zero digit.
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  return out + 'Z';
}

namespace {

// Every piece of the manifest of the files `listed` picks, in order.
template <class Listed>
void put_manifest(const std::vector<records::FileReport>& files, Listed listed, const ManifestStamp& stamp,
                  const velk::platform::ByteOut& out) {
  // Made once, so the creation date and the hashdate of every entry are the same text.
  const std::string created = optional_time_text(stamp.created);
  std::string head;
  head += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  head += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
  head += "  <creatorinfo>\n";
  head += "    <creationdate>" + created + "</creationdate>\n";
  head += "    <hostname>" + escape(stamp.machine_name) + "</hostname>\n";
  head += "    <tool version=\"0.7.16\">Velk</tool>\n";
  head += "  </creatorinfo>\n";
  head += "  <processinfo>\n";
  head += "    <process>transfer</process>\n";
  head += "  </processinfo>\n";
  out(head);
  bool any = false;
  std::string entry;
  for (const auto& f : files) {
    if (!listed(f)) continue;
    // The element is opened at the first file that passes the predicate and closed only if it was
    // opened, so a list with nothing picked leaves no empty hashes element.
    if (!any) out("  <hashes>\n");
    any = true;
    // One buffer is reused for all entries and handed on after each, so memory use does not grow
    // with the number of files.
    entry.clear();
    entry += "    <hash>\n";
    entry += "      <path size=\"" + std::to_string(f.bytes) + "\"";
    const std::string modified = optional_time_text(f.modified);
    if (!modified.empty()) entry += " lastmodificationdate=\"" + modified + "\"";
    entry += ">" + escape(velk::exact_name(f.path)) + "</path>\n";
    entry += "      <xxh128 action=\"original\" hashdate=\"" + created + "\">" + velk::hash_text(f.hash) +
             "</xxh128>\n";
    entry += "    </hash>\n";
    out(entry);
  }
  if (any) out("  </hashes>\n");
  out("</hashlist>\n");
}

void put_checksums(const std::vector<records::FileReport>& files, std::size_t dest_index,
                   const velk::platform::ByteOut& out) {
  out("file,size_bytes,xxh3_128,modified_utc,verified\n");
  std::string row;
  for (const auto& f : files) {
    // The name is the one column that can hold arbitrary text, so it alone goes through csv_field.
    // A file not verified on this destination still gets its row, marked "NO".
    row = csv_field(velk::exact_name(f.path)) + ',' + std::to_string(f.bytes) + ',' + velk::hash_text(f.hash) + ',' +
          optional_time_text(f.modified) + ',' + (f.verified_on(dest_index) ? "yes" : "NO") + '\n';
    out(row);
  }
}

const auto kEveryFile = [](const records::FileReport&) { return true; };

// The returned function keeps a reference to text, so the string must outlive it; both callers
// pass a local string and use the function before returning it.
velk::platform::ByteOut into(std::string& text) {
  return [&text](std::string_view piece) { text.append(piece); };
}

}  // namespace

std::string manifest_text(const std::vector<records::FileReport>& files, const ManifestStamp& stamp) {
  std::string text;
  put_manifest(files, kEveryFile, stamp, into(text));
  return text;
}

std::string checksums_text(const std::vector<records::FileReport>& files, std::size_t dest_index) {
  std::string text;
  put_checksums(files, dest_index, into(text));
  return text;
}

velk::Status write_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files) {
  // The time is taken here, before writing starts, so it marks the start of the manifest rather
  // than its end.
  return write_mhl(path, files, ManifestStamp{velk::now_unix(), machine_name()});
}

velk::Status write_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                       const ManifestStamp& stamp) {
  return velk::platform::write_file_atomic_streamed(
      path, [&](const velk::platform::ByteOut& out) { put_manifest(files, kEveryFile, stamp, out); });
}

velk::Status write_destination_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                                   std::size_t dest_index) {
  return write_destination_mhl(path, files, dest_index, ManifestStamp{velk::now_unix(), machine_name()});
}

velk::Status write_destination_mhl(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                                   std::size_t dest_index, const ManifestStamp& stamp) {
  // The index is captured by value and the same predicate decides on every file, so a file
  // verified only on another destination is left out of this manifest.
  const auto verified_there = [dest_index](const records::FileReport& f) { return f.verified_on(dest_index); };
  return velk::platform::write_file_atomic_streamed(
      path, [&](const velk::platform::ByteOut& out) { put_manifest(files, verified_there, stamp, out); });
}

velk::Status write_csv(const std::filesystem::path& path, const std::vector<records::FileReport>& files,
                       std::size_t dest_index) {
  return velk::platform::write_file_atomic_streamed(
      path, [&](const velk::platform::ByteOut& out) { put_checksums(files, dest_index, out); });
}

}  // namespace offload_core::mhl
