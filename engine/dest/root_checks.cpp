/*
 * Judges folder paths purely as text. check_root looks at the path as written and refuses dot
 * components, while lexical_normalise and inside_root first resolve them through the shared
 * normalised_components. Links are not resolved, so two spellings of one folder through a link
 * count as different.
 */
#include "engine/dest/root_checks.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace offload_core::dest {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path's components for normalising: the root "/" when absolute, then
// every non-empty name between separators.
std::vector<std::string> components(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  // The root is kept as a component of its own, so "/a//b/" gives "/", "a", "b" and stays distinct
  // from the relative "a/b".
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Works as a stack: a name is pushed and ".." pops it. "a/../../b" pushes and pops "a", keeps the
// second ".." because nothing is left to pop, and ends as "../b".
std::vector<std::string> normalised_components(const std::filesystem::path& path) {
  std::vector<std::string> kept;
  for (auto& c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty() && kept.back() == "/") continue;
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
    }
    kept.push_back(std::move(c));
  }
  return kept;
}

}  // namespace

velk::Status check_root(const std::filesystem::path& root) {
  std::string text = velk::path_text(root);
  // Each prefix is four characters long, which the erase below relies on. It goes before the
  // split, or the dot in "\\.\" would count as a component and refuse the path.
  static constexpr std::array<std::string_view, 5> kVerbatim = {"\\\\?\\", "\\\\.\\", "//?/", "//./", "\\??\\"};
  if (text.size() >= 4) {
    for (auto prefix : kVerbatim) {
      if (text.starts_with(prefix)) {
        text.erase(0, 4);
        break;
      }
    }
  }
  bool saw_dot = false;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Both separators split here, so "a\..\b" is refused too, although the normalising functions
    // split at "/" alone.
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string_view component = std::string_view(text).substr(start, end - start);
    // In "C:..\x" the first component is "C:..", and only without its drive letter is the ".."
    // seen.
    if (first && component.size() >= 2 && is_ascii_letter(component[0]) && component[1] == ':') {
      component.remove_prefix(2);
    }
    first = false;
    if (component == "..") {
      return velk::Error::invalid_input(
          "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.");
    }
    // Only noted for now, because a ".." further on must decide the message.
    if (component == ".") saw_dot = true;
    start = end + 1;
  }
  if (saw_dot) {
    return velk::Error::invalid_input(
        "This folder path contains '.', so it may not be the folder you can see. Choose the folder again.");
  }
  return {};
}

std::filesystem::path lexical_normalise(const std::filesystem::path& path) {
  std::string out;
  for (const auto& c : normalised_components(path)) {
    // The root component already ends in "/", so "/" and "a" join as "/a" and not "//a". A path
    // that cancels out, such as "a/..", gives an empty one.
    if (!out.empty() && out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

bool inside_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto r = normalised_components(root);
  const auto p = normalised_components(path);
  if (r == p || p.size() < r.size()) return false;
  // Whole components are compared, so "/mnt/ab" is not inside "/mnt/a" as a plain text prefix test
  // would claim.
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != p[i]) return false;
  }
  return true;
}

}  // namespace offload_core::dest
