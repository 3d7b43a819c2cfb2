#include "engine/registry/camera_registry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/text.h"
#include "common/white_space.h"
#include "engine/registry/builtin_cameras.h"
#include "platform/atomic_write.h"

namespace offload_core::registry {
namespace {

using velk::Error;
using velk::Status;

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

// Later rows win. A line that is not valid UTF-8, has no tab, or has an empty
// code or label is skipped on its own; a read error keeps the rows read so far.
void CameraRegistry::read_rows(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!velk::is_valid_utf8(line)) continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view view(line);
    auto code = velk::trim_white_space(view.substr(0, tab));
    auto label = velk::trim_white_space(view.substr(tab + 1));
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

Status CameraRegistry::write_to(const std::filesystem::path& file) const {
  if (auto st = create_parent_folders(file); !st.ok()) return st;
  std::string text;
  for (const auto& [code, label] : labels_) {
    text += code;
    text += '\t';
    text += label;
    text += '\n';
  }
  velk::platform::AtomicWriteOptions options;
  options.temp_suffix = unique_temp_suffix();
  return velk::platform::write_file_atomic(file, text, options);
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
  return destination_root / ".torvel-offload" / "camera-registry.tsv";
}

}  // namespace offload_core::registry
