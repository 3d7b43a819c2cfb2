/*
 * Lists one folder at a time and picks files or folders from it by extension or name. All listing
 * goes through for_each_entry, which hands each entry and its type to a callback, and the callers
 * collect paths there. The order of a directory listing is unspecified, so results are sorted, or
 * the smallest is taken, to give the same answer on every run.
 */
#include "engine/clips/folder_scan.h"

#include <algorithm>
#include <system_error>

#include "common/text.h"

namespace offload_core::clips {
namespace {

namespace fs = std::filesystem;

enum class EntryType { File, Folder, Other };

// Every readable entry of a folder with its own type (links not followed).
template <class Visit>
void for_each_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway keeps the entries already visited.
    if (ec) return;
    std::error_code type_ec;
    // The link itself is examined, so a link to a file or folder comes out as Other and is passed
    // over by the callers.
    auto status = it->symlink_status(type_ec);
    // One entry whose type can't be read is skipped without ending the listing.
    if (type_ec) continue;
    EntryType type = fs::is_regular_file(status) ? EntryType::File
                     : fs::is_directory(status)  ? EntryType::Folder
                                                 : EntryType::Other;
    visit(it->path(), type);
  }
}

bool extension_is(const fs::path& entry, std::string_view wanted) {
  // The name needs a local copy because ext is a view into it.
  std::string name = entry.filename().native();
  auto ext = extension_of(name);
  return ext && velk::is_valid_utf8(*ext) && velk::ascii_iequals(*ext, wanted);
}

}  // namespace

std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> first_file_with_ext(const fs::path& root, const fs::path& folder,
                                               std::initializer_list<std::string_view> exts) {
  std::vector<fs::path> found;
  for_each_entry(folder, [&](const fs::path& entry, EntryType type) {
    if (type != EntryType::File) return;
    for (auto ext : exts)
      if (extension_is(entry, ext)) {
        found.push_back(entry);
        // Leaving at the first match adds an entry once even if exts repeats an extension.
        return;
      }
  });
  if (found.empty()) return std::nullopt;
  const fs::path& first = *std::min_element(found.begin(), found.end());
  fs::path rel = first.lexically_relative(root);
  // With root /card, the file /other/a.mxf would come out as ../other/a.mxf, so the full path is
  // given instead. An empty result means no relative path exists, as between an absolute and a
  // relative one.
  if (rel.empty() || *rel.begin() == "..") rel = first;
  return velk::rel_name(rel);
}

std::vector<fs::path> child_dirs_with_ext(const fs::path& folder, std::string_view ext) {
  std::vector<fs::path> dirs;
  for_each_entry(folder, [&](const fs::path& entry, EntryType type) {
    if (type == EntryType::Folder && extension_is(entry, ext)) dirs.push_back(entry);
  });
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::vector<fs::path> subdirs(const fs::path& folder) {
  std::vector<fs::path> dirs;
  for_each_entry(folder, [&](const fs::path& entry, EntryType type) {
    if (type == EntryType::Folder) dirs.push_back(entry);
  });
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::optional<fs::path> child_dir_named(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / name;
  // A missing or unreadable path is simply not a directory here, so the search goes on to the
  // case-blind pass.
  if (fs::is_directory(fs::symlink_status(exact, ec))) return exact;
  // Sorting by bytes puts capitals first: with both "CLIP" and "Clip" present, a search for "clip"
  // gives "CLIP".
  for (const auto& dir : subdirs(folder))
    if (velk::ascii_iequals(dir.filename().native(), name)) return dir;
  return std::nullopt;
}

}  // namespace offload_core::clips
