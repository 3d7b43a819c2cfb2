/*
 * Finds a camera model in small XML files by plain text search. Each file is first read whole by
 * read_small_text, which refuses oversized or non-UTF-8 content, and the text then goes to one of
 * two searches: an attribute of the first Device tag, or the content of a ModelName element. An
 * absent result covers both a file that could not be used and one that names no model.
 */
#include "engine/camera/clip_xml.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "engine/camera/folder_listing.h"
#include "engine/camera/label_text.h"
#include "engine/exif/file_bytes.h"

namespace offload_core::camera {
namespace {

namespace fs = std::filesystem;

// The whole file as UTF-8 text, or absent when unreadable, too large or not UTF-8.
std::optional<std::string> read_small_text(const fs::path& file) {
  auto in = exif::BoundedFile::open(file);
  if (!in) return std::nullopt;
  // One byte more than the cap tells an oversized file apart, whatever its stated size.
  auto bytes = in->read_up_to(0, kMaxClipXmlBytes + 1);
  if (!bytes || bytes->size() > kMaxClipXmlBytes || !velk::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Directory iteration has no specified order, so sorting makes the file that wins the same on each
// run.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

std::optional<std::string> device_model_in_text(std::string_view text) {
  const std::size_t tag = text.find("<Device");
  if (tag == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('>', tag);
  if (close == std::string_view::npos) return std::nullopt;
  // Cutting the text at the tag's ">" keeps the search from picking up a modelName that belongs to
  // a later element.
  const std::string_view inside = text.substr(tag, close - tag);
  static constexpr std::string_view kAttr = "modelName=\"";
  const std::size_t attr = inside.find(kAttr);
  if (attr == std::string_view::npos) return std::nullopt;
  const std::size_t from = attr + kAttr.size();
  const std::size_t end = inside.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value = trimmed(inside.substr(from, end - from));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> read_xml_device_model(const fs::path& file) {
  const auto text = read_small_text(file);
  if (!text) return std::nullopt;
  return device_model_in_text(*text);
}

// Takes the text between the ">" after an accepted ModelName and the next "</". In
// "<a:ModelName>AG-X</a:ModelName>" the name is at 3, the ">" at 12 and the "</" at 17, which
// gives "AG-X".
std::optional<std::string> model_name_in_text(std::string_view text) {
  static constexpr std::string_view kName = "ModelName";
  constexpr std::size_t npos = std::string_view::npos;
  // Positions carried from one occurrence to the next keep the search linear
  // in the file's size, whatever a crafted file repeats.
  std::size_t scanned = 0, last_open = npos, gt = npos, end = npos;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(kName, pos);
    if (at == npos) return std::nullopt;
    pos = at + kName.size();
    // Moves last_open to the nearest "<" before this occurrence; scanned never goes back, so each
    // character is looked at once.
    for (; scanned < at; ++scanned) {
      if (text[scanned] == '<') last_open = scanned;
    }
    if (last_open == npos) continue;
    // The name must follow "<" or a prefix's ":" directly. A known last_open also means at is at
    // least 1, so reading text[at - 1] stays in bounds.
    if (last_open != at - 1 && text[at - 1] != ':') continue;
    // A ">" found earlier is still the next one as long as it lies beyond this occurrence, so gt
    // and end are searched again only once passed.
    if (gt == npos || gt < at) {
      gt = text.find('>', at);
      if (gt == npos) return std::nullopt;  // no later occurrence can have one either
      end = text.find("</", gt + 1);
    }
    if (end == npos) return std::nullopt;
    std::string value = trimmed(text.substr(gt + 1, end - gt - 1));
    // An empty element does not end the search; the next occurrence is tried.
    if (!value.empty()) return value;
  }
}

// Searches the folder itself first, then its direct sub-folders in path order, and stops at the
// first file that yields a model.
std::optional<std::string> clip_xml_model(const fs::path& folder) {
  std::vector<fs::path> folders{folder};
  std::vector<fs::path> subs;
  for (const auto& entry : list_folder(folder)) {
    if (is_folder(entry.path())) subs.push_back(entry.path());
  }
  for (auto& sub : sorted(std::move(subs))) folders.push_back(std::move(sub));

  for (const auto& dir : folders) {
    std::vector<fs::path> xml_files;
    for (const auto& entry : list_folder(dir)) {
      if (lower_extension(entry.path()) == "xml") xml_files.push_back(entry.path());
    }
    for (const auto& file : sorted(std::move(xml_files))) {
      const auto text = read_small_text(file);
      // An unusable file is passed over, so it cannot hide a model in a later one.
      if (!text) continue;
      if (auto model = model_name_in_text(*text)) return model;
    }
  }
  return std::nullopt;
}

}  // namespace offload_core::camera
