#include "engine/registry/camera_registry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/text.h"
#include "common/white_space.h"
#include "engine/registry/builtin_cameras.h"
#include "platform/atomic_write.h"
#include "platform/pinned_folder.h"
#include "platform/whole_file.h"

namespace offload_core::registry {
namespace {

using velk::Error;
using velk::Status;

constexpr const char* kDestinationFolderName = ".torvel-offload";
constexpr const char* kRegistryFileName = "camera-registry.tsv";

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

Status create_parent_folders(const std::filesystem::path& file) {
  auto parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::from_errno(ec.value());
  return {};
}

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !velk::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A temporary name of our own per write, so two requests rewriting the same
// file at once never write into each other's temporary file.
std::string unique_temp_suffix() {
  static std::atomic<unsigned long> counter{0};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

CameraRegistry CameraRegistry::builtin() {
  CameraRegistry registry;
  for (const auto& row : builtin_cameras()) registry.labels_.insert_or_assign(std::string(row.code), std::string(row.label));
  return registry;
}

CameraRegistry CameraRegistry::load(const std::filesystem::path& file) {
  CameraRegistry registry = builtin();
  registry.path_ = file;
  registry.read_rows(file);
  return registry;
}

void CameraRegistry::merge_file(const std::filesystem::path& file) { read_rows(file); }

void CameraRegistry::merge_destination(const std::filesystem::path& destination_root) {
  auto root = velk::platform::PinnedFolder::open(destination_root);
  if (!root) return;
  auto folder = root->open_below(kDestinationFolderName, false);
  if (!folder) return;
  // Not even a link to another file on the drive: the copy is this folder's own.
  auto text = velk::platform::read_small_file(folder->path() / kRegistryFileName, kMaxRegistryFileBytes);
  if (text) read_rows_of_text(*text);
}

// The local file may be a link the operator made (to a shared registry, say);
// what it leads to must still be a small regular file.
void CameraRegistry::read_rows(const std::filesystem::path& file) {
  auto text = velk::platform::read_small_file(file, kMaxRegistryFileBytes, velk::platform::LastLink::Follow);
  if (text) read_rows_of_text(*text);
}

// Later rows win. A line that is not valid UTF-8, has no tab, or has an empty
// code or label is skipped on its own.
void CameraRegistry::read_rows_of_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!velk::is_valid_utf8(line)) continue;
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto code = velk::trim_white_space(line.substr(0, tab));
    auto label = velk::trim_white_space(line.substr(tab + 1));
    if (code.empty() || label.empty()) continue;
    labels_.insert_or_assign(std::string(code), std::string(label));
  }
}

Status CameraRegistry::register_camera(const std::string& code, const std::string& label) {
  if (velk::trim_white_space(code).empty() || velk::trim_white_space(label).empty())
    return Error::invalid_input("A camera needs both a model code and a name.");
  if (has_control_character(code) || has_control_character(label))
    return Error::invalid_input(
        "A camera's model code and name cannot hold tabs, line breaks or other control characters.");

  labels_.insert_or_assign(code, label);
  if (!path_) return {};

  if (auto st = create_parent_folders(*path_); !st.ok()) return st;
  std::FILE* out = std::fopen(path_->c_str(), "ae");
  if (out == nullptr) return Error::last_os_error();
  std::string row = code + "\t" + label + "\n";
  // One write call for the whole row, so concurrent appenders never interleave inside it.
  bool written = std::fwrite(row.data(), 1, row.size(), out) == row.size() && std::fflush(out) == 0;
  int write_errno = errno;
  bool closed = std::fclose(out) == 0;
  if (!written) return Error::from_errno(write_errno != 0 ? write_errno : EIO);
  if (!closed) return Error::last_os_error();
  return {};
}

std::string CameraRegistry::file_text() const {
  std::string text;
  for (const auto& [code, label] : labels_) {
    text += code;
    text += '\t';
    text += label;
    text += '\n';
  }
  return text;
}

Status CameraRegistry::write_to(const std::filesystem::path& file) const {
  if (auto st = create_parent_folders(file); !st.ok()) return st;
  velk::platform::AtomicWriteOptions options;
  options.temp_suffix = unique_temp_suffix();
  return velk::platform::write_file_atomic(file, file_text(), options);
}

Status CameraRegistry::write_to_destination(const std::filesystem::path& destination_root) const {
  auto root = velk::platform::PinnedFolder::open(destination_root);
  if (!root) return root.error();
  auto folder = root->open_below(kDestinationFolderName, true);
  if (!folder) return folder.error();
  velk::platform::AtomicWriteOptions options;
  options.temp_suffix = unique_temp_suffix();
  return velk::platform::write_file_atomic(folder->path() / kRegistryFileName, file_text(), options);
}

std::optional<std::string> CameraRegistry::label_for(std::string_view code) const {
  auto it = labels_.find(code);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path default_path() {
  if (auto file = unicode_env("TORVEL_OFFLOAD_REGISTRY"); file && !file->empty()) return *file;
  std::filesystem::path base = ".";
  if (auto local = unicode_env("LOCALAPPDATA")) {
    base = *local;
  } else if (auto home = unicode_env("HOME")) {
    base = *home;
  }
  return base / "torvel-offload" / "camera-registry.tsv";
}

std::filesystem::path destination_registry_path(const std::filesystem::path& destination_root) {
  return destination_root / kDestinationFolderName / kRegistryFileName;
}

}  // namespace offload_core::registry
