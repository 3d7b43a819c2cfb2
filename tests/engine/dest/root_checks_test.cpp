/*
 * Checks the path rules for a destination root: refusing dot components, normalising by text, and
 * testing whether a path lies inside a root. The paths are plain text and need not exist on disk.
 */
#include "engine/dest/root_checks.h"

#include <gtest/gtest.h>

namespace offload_core::dest {
namespace {

const std::string kDotDot =
    "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.";
const std::string kDot = "This folder path contains '.', so it may not be the folder you can see. Choose the folder again.";

TEST(CheckRoot, DotAndDotDotComponents) {
  // Components are split at slashes, backslashes and a drive colon, so "C:.." is caught. When both
  // kinds occur, ".." wins even if "." comes first. "..." and "a..b" are ordinary names.
  struct Case {
    std::string path;
    std::string sentence;  // empty: passes
  } cases[] = {
      {"/Volumes/Shuttle/Footage", ""},
      {"/Volumes/Shuttle/./Footage", kDot},
      {"/Volumes/Shuttle/../Footage", kDotDot},
      {"/Volumes/./Shuttle/../Footage", kDotDot},
      {"/Volumes/.../Footage", ""},
      {"/Volumes//Shuttle/", ""},
      {"\\\\?\\C:\\Shoots", ""},
      {"\\\\?\\C:\\Shoots\\..\\x", kDotDot},
      {"C:..", kDotDot},
      {".", kDot},
      {"a\\.\\b", kDot},
      {"/Volumes/a..b", ""},
  };
  for (const auto& c : cases) {
    auto st = check_root(c.path);
    if (c.sentence.empty()) {
      EXPECT_TRUE(st.ok()) << c.path;
    } else {
      // ASSERT stops here because error() is read next, which makes sense only for a failed
      // status.
      ASSERT_FALSE(st.ok()) << c.path;
      EXPECT_EQ(st.error().text(), c.sentence) << c.path;
      EXPECT_EQ(st.error().kind, velk::ErrorKind::InvalidInput);
    }
  }
}

TEST(LexicalNormalise, ResolvesByTextAlone) {
  // Leading ".." parts survive in a relative path but vanish at "/", where there is no parent.
  struct Case {
    std::string in, out;
  } cases[] = {{"a/../../b", "../b"}, {"/../x", "/x"},   {"/a/./b/../c", "/a/c"},
               {"a//b/", "a/b"},      {"../../a", "../../a"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(lexical_normalise(c.in), std::filesystem::path(c.out)) << c.in;
}

TEST(InsideRoot, StrictlyInsideComponentByComponent) {
  EXPECT_TRUE(inside_root("/Volumes/A", "/Volumes/A/B/../C"));
  // B/.. resolves to the root itself, which does not count as inside.
  EXPECT_FALSE(inside_root("/Volumes/A", "/Volumes/A/B/.."));
  // A plain string prefix test would accept AB as inside A.
  EXPECT_FALSE(inside_root("/Volumes/A", "/Volumes/AB"));
  EXPECT_FALSE(inside_root("/Volumes/A", "/Volumes/A/../B/x"));
  EXPECT_TRUE(inside_root("/Volumes/A/", "/Volumes/A/x"));
}

}  // namespace
}  // namespace offload_core::dest
