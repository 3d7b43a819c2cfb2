/*
 * Turns the JSON text of an update manifest into a checked UpdateManifest or an error naming the
 * part that is wrong. The version and notes are read first, then the entry of this build's
 * platform; entries for other platforms are not looked at. Text that passes has the right form
 * only: the signature is carried along without being verified here.
 */
#include "app/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "app/update/update.h"

namespace offload_app::update {
namespace {

velk::Error malformed(std::string what) {
  return velk::Error::invalid_input("the update server's description of the update is malformed (" + what + ")");
}

// The text under key, "" when absent; none when present but not text.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  // An absent key and a wrong type must stay apart: notes may be missing, but notes given as a
  // number refuse the manifest.
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

velk::Result<UpdateManifest> read_update_manifest(std::string_view document) {
  // The parser refuses text that is not UTF-8, so every value kept is text.
  nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  // With exceptions switched off, a parse failure comes back as a discarded value.
  if (json.is_discarded() || !json.is_object()) return malformed("not a JSON object");
  UpdateManifest manifest;
  std::optional<std::string> version = optional_text(json, "version");
  // A missing version arrives here as "", which version_text refuses, so one test covers absent,
  // non-text and badly formed versions.
  if (version) version = version_text(*version);
  if (!version) return malformed("version");
  manifest.version = std::move(*version);
  std::optional<std::string> notes = optional_text(json, "notes");
  if (!notes) return malformed("notes");
  manifest.notes = std::move(*notes);

  auto platforms = json.find("platforms");
  // No platforms, or none for this build, is a valid answer: the manifest returns with archive
  // unset.
  if (platforms == json.end()) return manifest;
  if (!platforms->is_object()) return malformed("platforms");
  auto entry = platforms->find(std::string(kUpdatePlatform));
  if (entry == platforms->end()) return manifest;
  if (!entry->is_object()) return malformed(std::string(kUpdatePlatform));
  std::optional<std::string> url = optional_text(*entry, "url");
  if (!url || !url->starts_with("https://")) return malformed("archive address");
  std::optional<std::string> signature = optional_text(*entry, "signature");
  if (!signature || signature->empty()) return malformed("signature");
  manifest.archive = UpdateArchive{std::move(*url), std::move(*signature)};
  return manifest;
}

}  // namespace offload_app::update
