/*
 * Checks how a bare file name is sorted into video, photo, audio or other, and which relative
 * folder paths count as thumbnail folders. Both decisions use the text alone, so no files are
 * created.
 */
#include "engine/clips/file_kinds.h"

#include <gtest/gtest.h>

namespace offload_core::clips {
namespace {

TEST(MediaKind, ByLastExtensionInAsciiCase) {
  // Only the last extension decides, so "clip.mp4.part" is Other and "archive.tar.mp4" is Video. A
  // name that is just a dot and an extension has no extension, yet "..mp4" does. Bytes outside
  // ASCII are never folded to a matching letter. "._C0001.MP4" is Video here; the card search
  // leaves such names out itself.
  struct Case {
    const char* name;
    MediaKind kind;
  } cases[] = {
      {"C0001.MP4", MediaKind::Video},        {"c0001.mp4", MediaKind::Video},
      {"C0001.Mp4", MediaKind::Video},        {"A001C002_220101_R1AB.R3D", MediaKind::Video},
      {"IMG_0001.CR3", MediaKind::Photo},     {"ZOOM0001.WAV", MediaKind::Audio},
      {"IMG_0001.JPEG", MediaKind::Photo},    {"IMG_0001.HEIC", MediaKind::Photo},
      {"TAKE1.WAVE", MediaKind::Audio},       {"TAKE1.OPUS", MediaKind::Audio},
      {"VID_0001.INSP", MediaKind::Video},    {"C0001M01.XML", MediaKind::Other},
      {"GX010001.THM", MediaKind::Other},     {"NODOT", MediaKind::Other},
      {".mp4", MediaKind::Other},             {"..mp4", MediaKind::Video},
      {"._C0001.MP4", MediaKind::Video},      {"clip.", MediaKind::Other},
      {"clip.mp4.part", MediaKind::Other},    {"archive.tar.mp4", MediaKind::Video},
      {"clip.m\xC3\xA9" "4", MediaKind::Other},  {"clip.MP\xC4\xB0", MediaKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_kind(c.name), c.kind) << c.name;
    // is_media_name must agree with media_kind on each name.
    EXPECT_EQ(is_media_name(c.name), c.kind != MediaKind::Other) << c.name;
  }
}

TEST(ThumbFolder, OnlyTheLastComponentCounts) {
  // The whole last component has to match, so THUMBS_OLD and MYTHUMBS fail. A trailing slash
  // leaves an empty last component, which is why "THMBNL/" is false.
  struct Case {
    const char* rel;
    bool thumb;
  } cases[] = {{"PRIVATE/M4ROOT/THMBNL", true}, {"DCIM/Thumbnails", true}, {"thumb", true},
               {"THMBNL/", false},              {"", false},                {"THUMBNAIL2", false},
               {"THUMBS_OLD", false},           {"MYTHUMBS", false},        {"THUMBS/CLIP", false}};
  for (const auto& c : cases) EXPECT_EQ(is_thumb_folder(c.rel), c.thumb) << c.rel;
}

}  // namespace
}  // namespace offload_core::clips
