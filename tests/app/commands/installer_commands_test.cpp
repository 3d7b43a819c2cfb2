// The leftover-installer commands against a scratch home: its Downloads
// folder and its Trash.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "app/commands/command_call.h"
#include "app/commands/installer_commands.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace settings = offload_app::settings;
using test::call;
using test::error_of;
using velk::test::EnvVar;
using velk::test::read_file;
using velk::test::TempHome;
using velk::test::write_file;

// A scratch home with the XDG folders at their defaults.
struct Home {
  TempHome home;
  EnvVar data{"XDG_DATA_HOME"}, config{"XDG_CONFIG_HOME"};
  // With both variables unset, the XDG defaults under the home apply. trash() spells out
  // ~/.local/share/Trash and one test writes to ~/.config, so an inherited value would send the
  // commands elsewhere.
  Home() {
    data.unset();
    config.unset();
  }
  fs::path downloads() const { return home.home() / "Downloads"; }
  fs::path trash() const { return home.home() / ".local/share/Trash"; }
};

// Builds the expected reply from bare file names in the order given. JSON arrays compare element
// by element, so each check that uses it also pins the sort order.
Json listed(const std::vector<std::string>& names, const fs::path& folder) {
  Json out = Json::array();
  for (const auto& n : names) out.push_back(Json{{"path", (folder / n).string()}, {"name", n}});
  return out;
}

// Prefix and ending match whatever their case, but the ending counts as a whole: aarch64 goes with
// .dmg and x64-setup with .exe, so velk_1.0_x64.dmg does not match. The separator after velk must
// be an underscore, and a trailing .part spoils the match.
TEST(InstallerNames, ThePackageNamesOfThisProgram) {
  struct Case {
    const char* name;
    bool installer;
  } cases[] = {
      {"velk_1.0_aarch64.dmg", true},   {"Velk_1.0_AARCH64.DMG", true}, {"velk_1.0_x64-setup.exe", true},
      {"VELK_2_X64-SETUP.EXE", true},   {"velk_notes.pdf", false},      {"other_aarch64.dmg", false},
      {"velk_1.0_x64.dmg", false},      {"velk-1.0_aarch64.dmg", false}, {"velk_1.0_aarch64.dmg.part", false},
      {"velk_", false},                 {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_velk_installer_name(c.name), c.installer) << c.name;
}

TEST(FindLeftoverInstallers, ListsInstallerFilesOnceSortedByName) {
  Home h;
  EXPECT_EQ(*call("find_leftover_installers"), Json::array());  // no Downloads folder yet
  for (const char* n : {"velk_1.0_aarch64.dmg", "Velk_1.0_AARCH64.DMG", "velk_1.0_x64-setup.exe", "velk_notes.pdf",
                        "other_aarch64.dmg", "sub/velk_2_aarch64.dmg", "elsewhere.bin"})
    write_file(h.downloads() / n, "x");
  fs::create_directories(h.downloads() / "velk_dir_aarch64.dmg");
  // The link's own name decides whether it matches, and its target only has to be an existing
  // file: elsewhere.bin would not qualify by its name, yet the link is listed.
  fs::create_symlink(h.downloads() / "elsewhere.bin", h.downloads() / "velk_link_aarch64.dmg");
  fs::create_symlink(h.downloads() / "missing", h.downloads() / "velk_dangling_aarch64.dmg");

  auto reply = call("find_leftover_installers");
  ASSERT_TRUE(reply.ok()) << error_of(reply);
  // Plain byte order: 'V' (0x56) sorts before 'v' (0x76), then '1' before 'l' after "velk_", and
  // 'a' before 'x' after "velk_1.0_".
  EXPECT_EQ(*reply, listed({"Velk_1.0_AARCH64.DMG", "velk_1.0_aarch64.dmg", "velk_1.0_x64-setup.exe",
                            "velk_link_aarch64.dmg"},
                           h.downloads()));

  // Marked names are compared exactly. The lower-case name is marked, but Velk_1.0_AARCH64.DMG
  // differs in case and is still offered.
  ASSERT_TRUE(call("mark_installers_offered", {{"names", {"velk_1.0_aarch64.dmg", "velk_link_aarch64.dmg"}}}).ok());
  EXPECT_EQ(*call("find_leftover_installers"), listed({"Velk_1.0_AARCH64.DMG", "velk_1.0_x64-setup.exe"}, h.downloads()));
}

// A name whose bytes are not UTF-8 is listed with U+FFFD in their place; the
// path the page sends back still moves that very file, and it is not offered
// again at the next start.
TEST(RemoveInstallers, ANameThatIsNotUtf8IsMovedAndNotOfferedAgain) {
  Home h;
  // The byte 0xFF never occurs in valid UTF-8, so a JSON reply cannot carry this name as it is.
  const std::string raw = "velk_1.0\xFF_aarch64.dmg";
  write_file(h.downloads() / raw, "x");
  write_file(h.downloads() / "velk_1.0_aarch64.dmg", "kept");  // reads differently: not touched
  // EF BF BD is U+FFFD in UTF-8. No file has this exact name on disk, so the command has to find
  // the one whose shown form equals it.
  const std::string shown = "velk_1.0\xEF\xBF\xBD_aarch64.dmg";
  auto found = call("find_leftover_installers");
  ASSERT_TRUE(found.ok()) << error_of(found);
  // '_' (0x5F) sorts before the odd byte, so the ordinary file is entry 0 and the altered name
  // entry 1, the index used below.
  ASSERT_EQ(*found, listed({"velk_1.0_aarch64.dmg", shown}, h.downloads()));

  auto moved = call("remove_installers", {{"paths", {(*found)[1]["path"]}}});
  ASSERT_TRUE(moved.ok()) << error_of(moved);
  EXPECT_EQ(*moved, Json(1));
  EXPECT_FALSE(fs::exists(h.downloads() / raw));
  EXPECT_EQ(read_file(h.trash() / "files" / raw), "x");
  EXPECT_EQ(read_file(h.downloads() / "velk_1.0_aarch64.dmg"), "kept");
  EXPECT_EQ(*call("find_leftover_installers"), listed({"velk_1.0_aarch64.dmg"}, h.downloads()));
}

TEST(FindLeftoverInstallers, UsesTheDesktopsDownloadFolder) {
  Home h;
  // The literal is split before "chargements" because 'c' is a hex digit and would otherwise be
  // read as part of \xA9.
  write_file(h.home.home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\n");
  const fs::path folder = h.home.home() / "T\xC3\xA9l\xC3\xA9" "chargements";
  write_file(folder / "velk_1_aarch64.dmg", "x");
  write_file(h.downloads() / "velk_2_aarch64.dmg", "x");
  EXPECT_EQ(*call("find_leftover_installers"), listed({"velk_1_aarch64.dmg"}, folder));
}

std::string trash_info(const fs::path& trash, const std::string& name) {
  return read_file(trash / "info" / (name + ".trashinfo"));
}

TEST(RemoveInstallers, MovesInstallersIntoTheTrashBesideEarlierOnes) {
  Home h;
  const std::string name = "velk_1.0_aarch64.dmg";
  write_file(h.downloads() / name, "first");
  write_file(h.downloads() / "sub" / name, "sub");
  write_file(h.home.home() / "elsewhere" / "velk_3_aarch64.dmg", "out");
  write_file(h.downloads() / "velk_notes.pdf", "pdf");
  fs::create_directories(h.downloads() / "velk_dir_aarch64.dmg");

  // Seven paths, of which only the first qualifies. The others are a file in a subfolder, one
  // outside Downloads, one without an installer name, a folder, a file that does not exist, and
  // the Downloads folder itself with a trailing slash, which leaves no file name.
  auto moved = call("remove_installers",
                    {{"paths",
                      {(h.downloads() / name).string(), (h.downloads() / "sub" / name).string(),
                       (h.home.home() / "elsewhere/velk_3_aarch64.dmg").string(),
                       (h.downloads() / "velk_notes.pdf").string(), (h.downloads() / "velk_dir_aarch64.dmg").string(),
                       (h.downloads() / "velk_gone_aarch64.dmg").string(), h.downloads().string() + "/"}}});
  ASSERT_TRUE(moved.ok()) << error_of(moved);
  EXPECT_EQ(*moved, Json(1));
  EXPECT_FALSE(fs::exists(h.downloads() / name));
  EXPECT_EQ(read_file(h.trash() / "files" / name), "first");
  const std::string info = trash_info(h.trash(), name);
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (h.downloads() / name).string() + "\nDeletionDate=")) << info;
  // Skipped paths stay where they are and are not remembered.
  EXPECT_TRUE(fs::exists(h.downloads() / "sub" / name));
  EXPECT_TRUE(fs::exists(h.home.home() / "elsewhere/velk_3_aarch64.dmg"));
  EXPECT_EQ(settings::load().installers_offered, std::vector<std::string>{name});

  // A second download of the same name goes beside the first, not over it.
  write_file(h.downloads() / name, "second");
  EXPECT_EQ(*call("remove_installers", {{"paths", {(h.downloads() / name).string()}}}), Json(1));
  EXPECT_EQ(read_file(h.trash() / "files" / name), "first");
  EXPECT_EQ(read_file(h.trash() / "files" / (name + " (1)")), "second");
  EXPECT_TRUE(fs::exists(h.trash() / "info" / (name + " (1).trashinfo")));

  // It has no info record, so a free name cannot be found from info/ alone: (2) is taken in
  // files/, and the next file has to become (3).
  write_file(h.trash() / "files" / (name + " (2)"), "planted");  // something the desktop put there
  write_file(h.downloads() / name, "third");
  EXPECT_EQ(*call("remove_installers", {{"paths", {(h.downloads() / name).string()}}}), Json(1));
  EXPECT_EQ(read_file(h.trash() / "files" / (name + " (2)")), "planted");
  EXPECT_EQ(read_file(h.trash() / "files" / (name + " (3)")), "third");
  EXPECT_FALSE(fs::exists(h.trash() / "info" / (name + " (2).trashinfo")));
  EXPECT_EQ(settings::load().installers_offered, std::vector<std::string>{name});
}

TEST(RemoveInstallers, AnEmptyListStillSavesAndNoHomeIsRefused) {
  {
    Home h;
    EXPECT_EQ(*call("remove_installers", {{"paths", Json::array()}}), Json(0));
    EXPECT_TRUE(fs::exists(h.home.data() / "settings.json"));
  }
  EnvVar home("HOME");
  home.unset();
  // Without a home the search just finds nothing, while a removal is an error even with an empty
  // list.
  EXPECT_EQ(*call("find_leftover_installers"), Json::array());
  EXPECT_EQ(error_of(call("remove_installers", {{"paths", Json::array()}})), "no Downloads folder");
}

// A Trash on another file system: the file stays, is not counted, and is
// still offered only once.
TEST(RemoveInstallers, AFileThatCannotBeMovedStaysButIsRemembered) {
  Home h;
  const fs::path other = h.home.home() / "other-fs";
  fs::create_directories(other);
  if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared after h, so it is destroyed first and the mount is gone before the scratch home is.
  // MNT_DETACH detaches it even while something still holds it open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{other};
  // Moves the Trash to other-fs/Trash while Downloads stays on the first file system, and a rename
  // cannot cross between the two.
  h.data.set(other.string());
  const std::string name = "velk_1_aarch64.dmg";
  write_file(h.downloads() / name, "x");
  EXPECT_EQ(*call("remove_installers", {{"paths", {(h.downloads() / name).string()}}}), Json(0));
  EXPECT_TRUE(fs::exists(h.downloads() / name));
  // is_empty throws for a missing folder, so this shows both that info/ was created and that no
  // record was left for a file that did not arrive.
  EXPECT_TRUE(fs::is_empty(other / "Trash/info"));
  EXPECT_EQ(settings::load().installers_offered, std::vector<std::string>{name});
}

TEST(MarkInstallersOffered, RecordsInstallerNamesOnce) {
  Home h;
  ASSERT_TRUE(call("mark_installers_offered", {{"names", {"velk_notes.pdf", "velk_1_aarch64.dmg", "velk_1_aarch64.dmg",
                                                          "velk_2_x64-setup.exe"}}})
                  .ok());
  EXPECT_EQ(settings::load().installers_offered,
            (std::vector<std::string>{"velk_1_aarch64.dmg", "velk_2_x64-setup.exe"}));
}

}  // namespace
}  // namespace torvel_offload
