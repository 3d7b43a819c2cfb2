/*
 * Lists what a card folder holds, clears leftover partial copies, and derives the names and keys
 * that go with files. The listing functions share one recursive walk that fills only the lists
 * asked for, with paths relative to the root, and the results are sorted because a directory hands
 * out its entries in no fixed order. The walk gives up on the first error, so a partly read card
 * is not taken for a whole one; the clearing passes over errors and removes what it can.
 */
#include "engine/card/listing.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include <unicode/unistr.h>

#include "common/hash.h"
#include "common/text.h"
#include "common/white_space.h"
#include "platform/whole_file.h"

namespace offload_core::card {
namespace fs = std::filesystem;
namespace {

// Folders of the operating systems that may sit in a card's root; skipped
// there only, compared without regard to ASCII case.
bool is_root_system_folder(const fs::path& name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      ".trashes",        ".fseventsd",                ".spotlight-v100",          "$recycle.bin",
      ".temporaryitems", "System Volume Information", ".DocumentRevisions-V100"};
  const std::string text = velk::path_text(name);
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view n) { return velk::ascii_iequals(text, n); });
}

velk::Error io_error(const std::error_code& ec) { return velk::Error::from_errno(ec.value()); }

// Component by component, each compared as bytes, so "a/b" sorts before "a.b".
bool listing_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

void sort_listing(std::vector<fs::path>& paths) { std::stable_sort(paths.begin(), paths.end(), listing_less); }

// A null list means that kind is not gathered. The root is held by reference and has to outlive
// the walk.
struct Walk {
  const fs::path& root;
  std::vector<fs::path>* files = nullptr;       // regular files, when wanted
  std::vector<fs::path>* empty_dirs = nullptr;  // empty folders, when wanted
  std::vector<fs::path>* links = nullptr;       // symbolic links, when wanted
};

// Lists one folder (rel below the root) and recurses into its sub-folders.
velk::Status walk_inner(const Walk& walk, const fs::path& rel) {
  std::error_code ec;
  const fs::path dir = rel.empty() ? walk.root : walk.root / rel;
  fs::directory_iterator it(dir, ec);
  if (ec) return io_error(ec);
  bool any_entry = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(ec);
    // Set by whatever the folder holds, links and special files included. A folder whose only
    // entry is an empty sub-folder is therefore not empty itself; the sub-folder is reported
    // instead.
    any_entry = true;
    const fs::directory_entry& entry = *it;
    const fs::file_status status = entry.symlink_status(ec);  // the entry itself, never a link's target
    if (ec) return io_error(ec);
    const fs::path name = entry.path().filename();
    if (fs::is_regular_file(status)) {
      if (walk.files) walk.files->push_back(rel / name);
    } else if (fs::is_symlink(status)) {
      if (walk.links) walk.links->push_back(rel / name);
    } else if (fs::is_directory(status)) {
      if (rel.empty() && is_root_system_folder(name)) continue;
      if (auto st = walk_inner(walk, rel / name); !st) return st;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before reaching
  // its own check. Without this test a listing cut short would pass as complete.
  if (ec) return io_error(ec);
  if (!any_entry && !rel.empty() && walk.empty_dirs) walk.empty_dirs->push_back(rel);
  return {};
}

// Unlike walk_inner, this enters the system folders in the root too. Links are not followed, and
// only files really unlinked are counted.
void clear_inner(const fs::path& folder, const fs::path& rel, const std::set<std::string>& keep,
                 std::uint64_t& removed) {
  std::error_code ec;
  fs::directory_iterator it(rel.empty() ? folder : folder / rel, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) continue;
    const fs::path name = it->path().filename();
    if (fs::is_directory(status)) {
      clear_inner(folder, rel / name, keep, removed);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::string text = velk::path_text(name);
    if (text.size() <= 12 || !text.ends_with(kPartialSuffix)) continue;
    // Names in keep are compared as paths relative to the cleared folder, so equal file names in
    // two sub-folders are told apart.
    if (!keep.empty() && keep.count(velk::rel_name(rel / name)) != 0) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
}

}  // namespace

velk::Result<std::vector<fs::path>> walk_files(const fs::path& root) {
  auto listing = list_card(root);
  if (!listing) return listing.error();
  return std::move(listing->files);
}

velk::Result<CardListing> list_card(const fs::path& root) {
  CardListing listing;
  if (auto st = walk_inner(Walk{root, &listing.files, nullptr, &listing.links}, fs::path()); !st) return st.error();
  sort_listing(listing.files);
  sort_listing(listing.links);
  return listing;
}

velk::Result<std::vector<fs::path>> walk_empty_dirs(const fs::path& root) {
  std::vector<fs::path> dirs;
  if (auto st = walk_inner(Walk{root, nullptr, &dirs}, fs::path()); !st) return st.error();
  sort_listing(dirs);
  return dirs;
}

std::uint64_t listed_len(const fs::path&, const struct stat& metadata) {
  // A negative size cast to unsigned would become a huge length.
  return metadata.st_size < 0 ? 0 : static_cast<std::uint64_t>(metadata.st_size);
}

fs::path partial_path(const fs::path& file) {
  const std::string final_name = file.filename().native();
  if (final_name.size() + kPartialSuffix.size() <= NAME_MAX)
    return file.parent_path() / (final_name + std::string(kPartialSuffix));
  // The suffix would push the name past what the file system takes: a short
  // name in the same folder, fixed by the final name, so a leftover is still
  // found and cleared by its suffix.
  velk::Xxh3Hasher hasher;
  // Only the final name is hashed, so one file gets the same partial path on every call.
  hasher.update(final_name.data(), final_name.size());
  const std::string digest = velk::hash_text(hasher.digest()).substr(16);
  return file.parent_path() / ("." + digest + std::string(kPartialSuffix));
}

std::uint64_t clear_partials(const fs::path& folder, const std::set<std::string>& keep) {
  std::uint64_t removed = 0;
  clear_inner(folder, fs::path(), keep, removed);
  return removed;
}

void tidy_later(std::vector<fs::path> files) {
  // The thread owns the list, since the caller's may be gone before it runs. Nobody waits for it
  // or hears of a failed unlink, so files may still be there when the call returns, or stay if the
  // process ends first.
  std::thread([files = std::move(files)] {
    for (const auto& f : files) ::unlink(f.c_str());
  }).detach();
}

// Case folding, unlike lower-casing, also joins spellings of different length: "Straße" and
// "STRASSE" both give "strasse".
std::string case_blind_key(const fs::path& rel) {
  std::string out;
  icu::UnicodeString::fromUTF8(velk::rel_name(rel)).foldCase().toUTF8String(out);
  return out;
}

std::uint64_t count_lines(const fs::path& file, std::size_t max_bytes) {
  const auto data = velk::platform::read_small_file(file, max_bytes);
  // A failed read or text that is not valid UTF-8 gives 0, the same answer as a file of blank
  // lines.
  if (!data || !velk::is_valid_utf8(*data)) return 0;

  std::uint64_t count = 0;
  std::string_view text = *data;
  // For "a", an empty line and "b" the count is 2. The last line may lack a line break: end is
  // then npos, substr takes the whole rest, and removing all of it ends the loop.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!velk::is_blank(text.substr(0, end))) ++count;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return count;
}

}  // namespace offload_core::card
