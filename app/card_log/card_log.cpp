#include "app/card_log/card_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "app/settings/data_dir.h"
#include "app/settings/settings_store.h"
#include "common/white_space.h"
#include "common/no_destructor.h"
#include "common/text.h"
#include "common/time.h"
#include "engine/card/listing.h"
#include "engine/clips/clip_plan.h"
#include "engine/journal/journal.h"
#include "engine/volume/volume_serial.h"
#include "platform/atomic_write.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::card_log {
namespace fs = std::filesystem;
namespace {

void report(const std::string& message) { std::fprintf(stderr, "[card-log] %s\n", message.c_str()); }

std::mutex& card_log_mutex() {
  static velk::NoDestructor<std::mutex> mutex;
  return *mutex;
}


std::string today(const Services& services) { return velk::utc_date_text(services.now_secs()); }

// Journal lines: "checksum TAB bytes TAB name[TAB m=<ms>]", merged into log.
void merge_journal(std::string_view journal, Log& log, const std::string& date, const std::string& dest) {
  while (!journal.empty()) {
    std::size_t end = journal.find('\n');
    std::string_view line = journal.substr(0, end);
    journal = end == std::string_view::npos ? std::string_view{} : journal.substr(end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    auto fields = offload_core::journal::split_journal_line(line);
    if (!fields || velk::is_blank(fields->rest.name)) continue;
    log[std::move(fields->rest.name)] = Entry{std::string(fields->hash), std::string(fields->size), date, dest};
  }
}

// The text of a log file, or none when it is absent or refused (said on
// standard error): only a regular file is read, never waited on, and only
// up to kMaxCardLogBytes.
std::optional<std::string> read_log_file(const fs::path& path, velk::platform::LastLink links) {
  auto text = velk::platform::read_small_file(path, kMaxCardLogBytes, links);
  if (text.ok()) return std::move(*text);
  if (text.error().errno_value != ENOENT)
    report("card log " + velk::path_text(path) + " not read: " + text.error().message);
  return std::nullopt;
}

// The card's log in the data folder: our own record, read whole.
Log load_data_log(const fs::path& path) {
  Log log;
  if (auto text = read_log_file(path, velk::platform::LastLink::Follow)) parse_into(*text, log, std::nullopt);
  return log;
}

// The log that came with the card: outside data, so a link in its place is
// not followed and entries dated after today are not believed.
Log load_on_card_log(const fs::path& card_root, const std::string& today) {
  Log log;
  if (auto text = read_log_file(card_root / kOnCardFileName, velk::platform::LastLink::Refuse))
    parse_into(*text, log, today);
  return log;
}

// Whether the on-card copy may be written: the settings were read cleanly and
// the operator switched it on.
bool on_card_copy_wanted() {
  settings::LoadedSettings loaded = settings::load_checked();
  return loaded.may_write_back && loaded.settings.card_log;
}

struct CardFile {
  std::string rel;
  // The name is text, so a log can name it. A file whose name is not is
  // never copied, so it is always new.
  bool named = true;
  std::uint64_t size = 0;
  std::optional<std::string> date;
};

// The files the contents choice would copy, in listing order, without the
// on-card log itself; none when the card cannot be listed.
std::optional<std::vector<CardFile>> card_files(const fs::path& card_root, offload_core::clips::Contents contents) {
  auto listing = offload_core::card::walk_files(card_root);
  if (!listing.ok()) return std::nullopt;
  auto plan = offload_core::clips::plan_for(card_root, *listing, contents.media_only());
  std::vector<CardFile> files;
  for (const fs::path& rel_path : *listing) {
    CardFile f;
    f.rel = velk::exact_name(rel_path);
    f.named = velk::is_valid_utf8(rel_path.native());
    if (f.named && plan.ok() && !plan->moves.contains(f.rel)) continue;
    if (f.rel == kOnCardFileName) continue;
    struct stat st {};
    if (::stat((card_root / rel_path).c_str(), &st) == 0) {
      f.size = static_cast<std::uint64_t>(st.st_size);
      f.date = velk::utc_date_text(st.st_mtim.tv_sec);
    }
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace

Services Services::live() {
  Services s;
  s.volume_serial = [](const fs::path& root) { return offload_core::volume::volume_serial(root); };
  s.now_secs = [] { return velk::now_unix().secs; };
  return s;
}

nlohmann::ordered_json probe_to_json(const FilterProbe& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recognised"] = p.recognised;
  j["known_files"] = p.known_files;
  j["known_bytes"] = p.known_bytes;
  j["new_files"] = p.new_files;
  j["new_bytes"] = p.new_bytes;
  j["last_date"] = p.last_date;
  j["last_dest"] = p.last_dest;
  return j;
}

void record(const fs::path& card_root, const fs::path& journal_path, const std::string& dest_label,
            const Services& services) {
  std::optional<std::uint64_t> serial = services.volume_serial(card_root);
  if (!serial) return;
  auto journal = velk::platform::read_small_file(journal_path, offload_core::journal::kMaxJournalBytes);
  if (!journal.ok()) {
    report("journal unreadable, nothing recorded: " + journal.error().message);
    return;
  }
  std::optional<fs::path> data = settings::data_dir();
  if (!data) return;
  const bool mirror_on_card = on_card_copy_wanted();  // before our lock: never two held at once
  const std::string date = today(services);
  const fs::path log_path = data_log_path(*data, *serial);

  std::lock_guard<std::mutex> guard(card_log_mutex());
  Log log = load_data_log(log_path);
  merge_journal(*journal, log, date, dest_label);
  const std::string text = log_text(log);

  std::error_code ec;
  velk::platform::create_private_directories(log_path.parent_path(), ec);
  if (ec) {
    report("cannot create history dir: " + velk::errno_text(ec.value()));
    return;
  }
  if (velk::Status st = velk::platform::write_file_atomic(log_path, text); !st.ok()) {
    report("history write failed: " + st.error().message);
  }
  if (!mirror_on_card) return;
  std::string on_card(kOnCardHeader);
  on_card += text;
  if (velk::Status st = velk::platform::write_file_atomic(card_root / kOnCardFileName, on_card); !st.ok()) {
    report("card mirror failed (write-protected card?): " + st.error().message);
  }
}

std::optional<Analysis> analyse(const fs::path& card_root, offload_core::clips::Contents contents,
                                const Services& services) {
  Log merged;
  if (std::optional<std::uint64_t> serial = services.volume_serial(card_root)) {
    if (std::optional<fs::path> data = settings::data_dir()) merged = load_data_log(data_log_path(*data, *serial));
  }
  for (auto& [path, entry] : load_on_card_log(card_root, today(services))) {
    auto it = merged.find(path);
    if (it == merged.end()) {
      merged.emplace(path, std::move(entry));
    } else if (entry.date > it->second.date) {
      it->second = std::move(entry);
    }
  }
  if (merged.empty()) return std::nullopt;

  std::optional<std::vector<CardFile>> files = card_files(card_root, contents);
  if (!files) return std::nullopt;

  Analysis a;
  for (const CardFile& f : *files) {
    auto it = f.named ? merged.find(f.rel) : merged.end();
    std::optional<std::uint64_t> logged =
        it == merged.end() ? std::nullopt : velk::parse_decimal_u64(it->second.bytes);
    bool known = logged && *logged == f.size && f.date && *f.date <= it->second.date;
    if (!known) {
      a.counts.new_files += 1;
      a.counts.new_bytes += f.size;
      continue;
    }
    a.known.insert(f.rel);
    a.counts.known_bytes += *logged;
    if (a.counts.last_date.empty() || it->second.date > a.counts.last_date) {
      a.counts.last_date = it->second.date;
      a.counts.last_dest = it->second.dest;
    }
  }
  a.counts.known_files = a.known.size();
  a.counts.recognised = 2 * a.counts.known_files >= merged.size();
  return a;
}

std::optional<FilterProbe> probe(const fs::path& card_root, offload_core::clips::Contents contents,
                                 const Services& services) {
  std::optional<Analysis> a = analyse(card_root, contents, services);
  if (!a) return std::nullopt;
  return a->counts;
}

std::set<std::string> skip_set(const fs::path& card_root, offload_core::clips::Contents contents,
                               const Services& services) {
  std::optional<Analysis> a = analyse(card_root, contents, services);
  if (!a || !a->counts.recognised) return {};
  std::set<std::string> skip = std::move(a->known);
  skip.emplace(kOnCardFileName);
  return skip;
}

}  // namespace offload_app::card_log
