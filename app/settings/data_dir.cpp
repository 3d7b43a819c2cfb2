/*
 * Works out the per-user data folder from the environment and prepares it at start-up. The path is
 * computed afresh on every call, so each caller has to handle an empty result.
 */
#include "app/settings/data_dir.h"

#include <cstdlib>

#include "common/text.h"
#include "platform/private_folders.h"

namespace offload_app::settings {
namespace {

std::optional<std::filesystem::path> base_from(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !velk::is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
  auto base = base_from("LOCALAPPDATA");
  if (!base) base = base_from("HOME");
  if (!base) return std::nullopt;
  return *base / "torvel-offload";
}

void prepare_data_dir() {
  const auto dir = data_dir();
  if (!dir) return;
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  // Access is narrowed only when creation reported no error, so this is not tried on a folder that
  // could not be made.
  if (!ec) (void)velk::platform::make_private(*dir);
}

}  // namespace offload_app::settings
