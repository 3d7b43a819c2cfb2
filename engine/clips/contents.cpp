/*
 * Reads the contents setting by trimming and lower-casing the text, then comparing whole words.
 */
#include "engine/clips/contents.h"

#include <string>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::clips {

// A misspelt word gives Full as well, so it takes is_known to tell it from a chosen full copy.
Contents Contents::parse(std::string_view text) {
  std::string word = velk::ascii_lower(velk::trim_white_space(text));
  return word == "media" || word == "clips" ? MediaOnly : Full;
}

bool Contents::is_known(std::string_view text) {
  std::string word = velk::ascii_lower(velk::trim_white_space(text));
  return word.empty() || word == "full" || word == "media" || word == "clips";
}

// "media" and "clips" parse to the same value, so telling them apart needs the stored text.
std::string_view Contents::describe(std::string_view contents_text) {
  std::string word = velk::ascii_lower(velk::trim_white_space(contents_text));
  if (word == "media") return "media only";
  if (word == "clips") return "clips & photos";
  return "full structure";
}

}  // namespace offload_core::clips
