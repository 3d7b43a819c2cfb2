/*
 * Answers what the page asks about folders on drives: whether a destination can be used and how it
 * rates, whether it is present, and how many bytes a source holds. destination_facts and
 * destination_presence touch the drive and may block, so destination_info and dest_presence take
 * such a function as a parameter and run it under a deadline. Answers come back in the order of
 * the paths, and a path that stayed silent is reported as unknown instead of being dropped.
 */
#include "app/commands/destination_checks.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/deadline_probe.h"
#include "engine/dest/root_checks.h"
#include "engine/volume/independence_key.h"
#include "engine/volume/volume_facts.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace volume = offload_core::volume;

bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The root check speaks first, so a path that fails both tests gets its message and not the one
// about a full path.
std::optional<std::string> destination_path_problem(const std::string& path) {
  auto st = offload_core::dest::check_root(path);
  if (!st.ok()) return st.error().message;
  if (!fs::path(path).is_absolute()) return std::string(kNotAFullPath);
  return std::nullopt;
}

DestFacts destination_facts(const std::string& path) {
  DestFacts f;
  f.problem = destination_path_problem(path);
  // A relative path would be looked up from the program's working folder:
  // whatever is there says nothing about the folder the operator meant.
  if (!fs::path(path).is_absolute()) return f;
  // Without this test the climb below would end at some readable folder, at the latest "/", and
  // call a drive that is not mounted reachable.
  if (!volume::mount_missing(path)) {
    // The path, or the nearest folder above it that can be read.
    for (fs::path p = path;; p = p.parent_path()) {
      if (metadata_readable(p)) {
        f.reachable = true;
        break;
      }
      // The parent of "/" is "/" itself, so the climb has to stop there. For /mnt/a/b/c with only
      // /mnt/a present, it tries c, then b, and succeeds at a.
      if (p.parent_path() == p || p.parent_path().empty()) break;
    }
  }
  if (f.reachable) {
    // The same judgement as the run's rating, so the page warns of what the run will say.
    const volume::Independence independence = volume::independence_of(path);
    f.key = independence.key;
    f.not_separate = volume::not_separate_sentence(independence.kind, "'" + path + "'");
    f.separate = volume::counts_as_separate_drive(independence.kind);
    f.free_bytes = volume::free_space(path);
  }
  f.cloud = volume::cloud_service(path);
  // Asked only when the path itself names no service, and only once something on the path could be
  // read.
  if (!f.cloud && f.reachable) f.cloud = volume::cloud_mount_service(path);
  // Also true when a file stands at the path, since only a directory counts as the folder. An
  // unreachable path leaves it false: nothing is known about the folder then.
  f.folder_missing = f.reachable && !is_folder(path);
  return f;
}

std::string destination_presence(const std::string& path) {
  if (volume::mount_missing(path)) return "no-drive";
  if (is_folder(path)) return "here";
  const fs::path p(path);
  // An empty path has no first component, so begin() below must not be dereferenced for it.
  if (p.empty()) return "no-drive";
  // "/" for a full path, the first component for a relative one: "a/b" is judged by whether "a"
  // can be read.
  const fs::path outermost = p.has_root_path() ? p.root_path() : *p.begin();
  return metadata_readable(outermost) ? "no-folder" : "no-drive";
}

Json dest_info_dto(const std::string& path, const DestFacts& f) {
  Json j = Json::object();
  j["path"] = path;
  j["key"] = f.key;
  j["reachable"] = f.reachable;
  j["free_bytes"] = f.free_bytes ? Json(*f.free_bytes) : Json(nullptr);
  j["cloud"] = optional_json(f.cloud);
  j["problem"] = optional_json(f.problem);
  j["folder_missing"] = f.folder_missing;
  j["unknown"] = f.unknown;
  j["separate"] = f.separate;
  j["not_separate"] = optional_json(f.not_separate);
  return j;
}

velk::Result<Json> destination_info(const std::vector<std::string>& paths, std::chrono::steady_clock::duration limit,
                                    const std::function<DestFacts(const std::string&)>& facts) {
  std::vector<std::optional<DestFacts>> answers;
  try {
    answers = velk::probe::bounded_probe<DestFacts>("destination_info", paths, limit, facts);
  } catch (const std::system_error& e) {
    // An empty list would read to the page as "nothing to check".
    return velk::Error::other(std::string("could not check the destinations: ") + e.what());
  }
  Json out = Json::array();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    DestFacts f;
    // answers[i] belongs to paths[i]; it is empty when the path gave no answer within the limit.
    if (answers[i]) {
      f = *answers[i];
    } else {
      // Only the text check, which never touches the drive.
      f.problem = destination_path_problem(paths[i]);
      f.unknown = true;
    }
    out.push_back(dest_info_dto(paths[i], f));
  }
  return out;
}

Json dest_presence(const std::vector<std::string>& paths, std::chrono::steady_clock::duration limit,
                   const std::function<std::string(const std::string&)>& presence) {
  const auto answers = velk::probe::bounded_probe<std::string>("dest_presence", paths, limit, presence);
  Json out = Json::array();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Json j = Json::object();
    j["path"] = paths[i];
    j["state"] = answers[i].value_or("unknown");
    out.push_back(std::move(j));
  }
  return out;
}

// Walks the tree with a list of folders still to visit instead of recursion, so depth costs no
// stack. A folder that cannot be opened adds nothing, and one that fails midway keeps what was
// counted so far; a path that is a file gives 0.
std::uint64_t source_size(const std::string& path) {
  std::uint64_t total = 0;
  std::vector<fs::path> folders{fs::path(path)};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      // Looks at the entry itself and not at a link's target: links are neither counted nor
      // entered, so a link pointing back up the tree cannot make the walk endless.
      const auto type = it->symlink_status(entry_ec).type();
      if (entry_ec) continue;
      if (type == fs::file_type::directory) {
        folders.push_back(it->path());
      } else if (type == fs::file_type::regular) {
        const auto size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
      }
    }
  }
  return total;
}

}  // namespace torvel_offload
