/*
 * Keeps the run history as a text file of one JSON object per line. Recording appends a line and
 * then trims the file, while reading parses the lines from the end backwards so the newest come
 * first. Appending, trimming and clearing share one mutex within the process; reading takes no
 * lock. Parsing is strict for each line but forgiving for the file, so a bad line drops out of the
 * result without hiding its neighbours.
 */
#include "app/history/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include "app/settings/data_dir.h"
#include "common/no_destructor.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/atomic_write.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::history {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

// Wrapped so that it is not destroyed at exit, when a thread may still be recording a run.
std::mutex& history_mutex() {
  static velk::NoDestructor<std::mutex> mutex;
  return *mutex;
}

// The file's lines split at LF with a CR before the LF dropped; a last line
// without LF counts. Lines are returned as they are, damaged ones included.
std::optional<std::vector<std::string>> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Refuses negative numbers and fractions, and values too large for the target: 4294967296 fails
// for a 32-bit field where 4294967295 passes. Without the range check the cast would silently wrap
// it to 0.
template <class T>
bool take_unsigned(const Json& v, T& out) {
  if (!v.is_number_unsigned()) return false;
  auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(n);
  return true;
}

bool take_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// A non-text item fails the whole list and leaves `out` partly filled, so callers must discard it
// on failure.
bool take_texts(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const Json& item : v) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// Reads `key` with `take` when present; a missing key is a failure only when required.
template <class Take, class T>
bool field(const Json& object, const char* key, bool required, Take take, T& out) {
  // Optional means the key may be absent, not malformed: a missing "camera" passes and leaves the
  // default, but "camera": null fails the entry.
  auto it = object.find(key);
  if (it == object.end()) return !required;
  return take(*it, out);
}

// Rewrites the file with its newest kMaxLines lines when it holds more.
// Counting lines on the raw bytes keeps the common case (nothing to trim)
// cheap; lines are kept as they are, damaged ones included.
void trim_to_newest(const fs::path& file) {
  const auto read = velk::platform::read_whole_file(file);
  if (!read) return;
  const std::string& bytes = *read;
  std::size_t count = 0;
  for (const char* p = bytes.data(); (p = static_cast<const char*>(std::memchr(p, '\n', bytes.data() + bytes.size() - p)));
       ++p) {
    ++count;
  }
  // A last line without a line feed counts too, to agree with read_lines: "a\nb" has one line feed
  // but two lines.
  if (!bytes.empty() && bytes.back() != '\n') ++count;
  if (count <= kMaxLines) return;
  std::optional<std::vector<std::string>> lines = read_lines(file);
  if (!lines || lines->size() <= kMaxLines) return;
  std::string kept;
  // With 2001 lines this starts at index 1, so only the oldest line is dropped.
  for (auto it = lines->end() - static_cast<std::ptrdiff_t>(kMaxLines); it != lines->end(); ++it) {
    kept += *it;
    kept += '\n';
  }
  (void)velk::platform::write_file_atomic(file, kept);
}

}  // namespace

Json entry_to_json(const Entry& e) {
  Json j = Json::object();
  j["at"] = e.at;
  j["card"] = e.card;
  j["camera"] = e.camera;
  j["source"] = e.source;
  j["safety"] = e.safety;
  j["files"] = e.files;
  j["bytes"] = e.bytes;
  j["verified"] = e.verified;
  j["destinations"] = e.destinations;
  j["folders"] = e.folders;
  j["contents"] = e.contents;
  j["seconds"] = e.seconds;
  return j;
}

std::optional<Entry> entry_from_json(std::string_view line) {
  // With exceptions off, text that is not JSON yields a discarded value, which the object check
  // below turns away as well.
  Json j = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  Entry e;
  auto u64 = take_unsigned<std::uint64_t>;
  auto u32 = take_unsigned<std::uint32_t>;
  bool ok = field(j, "at", true, take_text, e.at) && field(j, "card", true, take_text, e.card) &&
            field(j, "camera", false, take_text, e.camera) && field(j, "source", false, take_text, e.source) &&
            field(j, "safety", true, take_text, e.safety) && field(j, "files", true, u64, e.files) &&
            field(j, "bytes", true, u64, e.bytes) && field(j, "verified", true, u32, e.verified) &&
            field(j, "destinations", true, u32, e.destinations) &&
            field(j, "folders", false, take_texts, e.folders) &&
            field(j, "contents", false, take_text, e.contents) && field(j, "seconds", false, u64, e.seconds);
  if (!ok) return std::nullopt;
  return e;
}

std::optional<fs::path> path() {
  auto dir = settings::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "history.jsonl";
}

void record(const Entry& entry) {
  std::optional<fs::path> file = path();
  if (!file) return;
  std::string line;
  try {
    // Compact output escapes line breaks inside texts, so an entry cannot spread over two lines.
    // Bytes that are not UTF-8 are replaced, since read() would skip a line holding them.
    line = entry_to_json(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return;
  }
  line += '\n';

  // Held over both the append and the trim. The trim reads the file and later replaces it, so a
  // line appended in between by another run would vanish.
  std::lock_guard<std::mutex> guard(history_mutex());
  std::error_code ec;
  velk::platform::create_private_directories(file->parent_path(), ec);
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)velk::platform::write_all(fd, line);
    ::close(fd);
  }

  trim_to_newest(*file);
}

std::vector<Entry> read(std::size_t limit) {
  std::vector<Entry> entries;
  std::optional<fs::path> file = path();
  if (!file) return entries;
  std::optional<std::vector<std::string>> lines = read_lines(*file);
  if (!lines) return entries;
  // A damaged line (not UTF-8, not an entry) costs only itself: the runs
  // recorded after it must stay visible.
  for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
    if (!velk::is_valid_utf8(*it)) continue;
    if (std::optional<Entry> e = entry_from_json(*it)) entries.push_back(std::move(*e));
  }
  // Applied after parsing, so damaged lines do not use up the limit: with a limit of 2 and a
  // broken newest line, the two entries before it are returned.
  if (limit != 0 && limit < entries.size()) entries.resize(limit);
  return entries;
}

velk::Status clear() {
  std::optional<fs::path> file = path();
  if (!file) return {};
  // Without the lock, a trim that had already read the file could write the old lines back after
  // the delete.
  std::lock_guard<std::mutex> guard(history_mutex());
  if (::unlink(file->c_str()) != 0) {
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (err != ENOENT) return velk::Error::other("could not clear the history: " + velk::errno_text(err));
  }
  return {};
}

// Fields are zero-padded and run from year to minute, so stamps of four-digit years sort by time
// as plain text. Both 0 and 59 give "1970-01-01 00:00".
std::string stamp_at(std::int64_t unix_secs) {
  velk::CivilTime t = velk::civil_from_unix(unix_secs);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
  return text;
}

std::string now_stamp() { return stamp_at(velk::now_unix().secs); }

}  // namespace offload_app::history
