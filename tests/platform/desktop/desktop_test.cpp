// The freedesktop folders, the Trash and the computer's names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "app/temp_home.h"
#include "platform/desktop/host_name.h"
#include "platform/desktop/trash.h"
#include "platform/desktop/xdg_dirs.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using velk::test::EnvVar;
using velk::test::read_file;
using velk::test::ScratchDir;
using velk::test::write_file;

// A value counts here when it is in closed double quotes and is an absolute path or starts with
// $HOME as a whole component. "$HOMEWORK/x" therefore gives no folder instead of "/home/opWORK/x",
// and XDG_DOWNLOAD_DIRECTORY does not pass for the shorter key. Later lines override earlier ones,
// so "/a" followed by "/b" gives "/b".
TEST(UserDirs, DownloadFolderLines) {
  const fs::path home = "/home/op";
  struct Case {
    std::string text;
    std::optional<fs::path> folder;
  } cases[] = {
      {"# written by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       "/home/op/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements/\"", "/home/op/T\xC3\xA9l\xC3\xA9" "chargements"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/in\"", "/srv/in"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/op"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"stuff\\\"\"", "/home/op/My \"stuff\""},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
      {"XDG_DOWNLOAD_DIRECTORY=\"/a\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(download_dir_from_user_dirs(c.text, home), c.folder) << c.text;
}

TEST(UserDirs, FoldersFromTheEnvironment) {
  ScratchDir dir;
  EnvVar home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
  home.unset();
  EXPECT_FALSE(download_dir());
  EXPECT_FALSE(data_home());
  EXPECT_FALSE(home_trash_dir());
  home.set("/home/\xFFop");  // not valid text
  EXPECT_FALSE(download_dir());

  // HOME is now a real folder without a user-dirs.dirs file, so the defaults below it are
  // expected. Downloads is never created in it, which shows that the answer does not depend on the
  // folder existing.
  home.set(dir.path().string());
  config.unset();
  data.set("relative/data");  // relative values are ignored
  EXPECT_EQ(download_dir(), dir / "Downloads");
  EXPECT_EQ(data_home(), dir / ".local/share");
  EXPECT_EQ(home_trash_dir(), dir / ".local/share/Trash");

  // Absolute XDG values take over from the defaults. The trash follows XDG_DATA_HOME, while $HOME
  // inside the config file still means HOME and not the folder the file lies in.
  data.set((dir / "data").string());
  config.set((dir / "cfg").string());
  write_file(dir / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/In\"\n");
  EXPECT_EQ(download_dir(), dir / "In");
  EXPECT_EQ(home_trash_dir(), dir / "data/Trash");
}

TEST(Trash, InfoTextEncodesThePathAndGivesTheLocalTime) {
  EnvVar tz("TZ");
  // The C library picks up a changed TZ through tzset, so each change of the variable is followed
  // by that call before local time is used.
  tz.set("UTC");
  ::tzset();
  // The path is percent-encoded byte by byte: the space becomes %20, a literal % becomes %25 so
  // that decoding gives it back, and the two UTF-8 bytes of the accented letter become %C3%A9.
  // Slashes stay as they are.
  EXPECT_EQ(trash_info_text("/home/op/Down loads/velk_%1_\xC3\xA9.dmg", 1700000000),
            "[Trash Info]\nPath=/home/op/Down%20loads/velk_%251_%C3%A9.dmg\nDeletionDate=2023-11-14T22:13:20\n");
  // Without the zone file the C library would fall back to UTC and the check would fail, so it
  // depends on the file. Paris is one hour ahead in November: 22:13:20 becomes 23:13:20.
  if (fs::exists("/usr/share/zoneinfo/Europe/Paris")) {
    tz.set("Europe/Paris");
    ::tzset();
    EXPECT_TRUE(trash_info_text("/a", 1700000000).ends_with("DeletionDate=2023-11-14T23:13:20\n"));
  }
  // The time zone is state of the whole process, so it is put back for tests that run later in it.
  tz.unset();
  ::tzset();
}

TEST(Trash, MovesIntoFilesWithAnInfoFileAndNeverReplaces) {
  ScratchDir dir;
  // Neither the trash nor its parent exists yet, so the first move has to make all four folders
  // checked below.
  const fs::path trash = dir / "share/Trash";
  write_file(dir / "dl/velk_a_aarch64.dmg", "one");
  auto first = move_to_trash(dir / "dl/velk_a_aarch64.dmg", trash);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, "velk_a_aarch64.dmg");
  EXPECT_EQ(read_file(trash / "files/velk_a_aarch64.dmg"), "one");
  EXPECT_FALSE(fs::exists(dir / "dl/velk_a_aarch64.dmg"));
  for (const char* sub : {"share", "share/Trash", "share/Trash/files", "share/Trash/info"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
  // Only the start is compared, because the deletion date that follows is the time of the run.
  const std::string info = read_file(trash / "info/velk_a_aarch64.dmg.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (dir / "dl/velk_a_aarch64.dmg").string() + "\n")) << info;

  // A file that is in files/ without its info file (put there meanwhile) is
  // not replaced: its name is skipped and its claim withdrawn.
  write_file(trash / "files/velk_a_aarch64.dmg (1)", "meanwhile");
  write_file(dir / "dl/velk_a_aarch64.dmg", "two");
  // The plain name is held by the first move and "(1)" by the stray file, so the second move ends
  // at "(2)".
  auto second = move_to_trash(dir / "dl/velk_a_aarch64.dmg", trash);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(*second, "velk_a_aarch64.dmg (2)");
  EXPECT_EQ(read_file(trash / "files/velk_a_aarch64.dmg (1)"), "meanwhile");
  EXPECT_FALSE(fs::exists(trash / "info/velk_a_aarch64.dmg (1).trashinfo"));
  EXPECT_EQ(read_file(trash / "files/velk_a_aarch64.dmg (2)"), "two");

  // An info file without its file holds the name too.
  write_file(trash / "info/velk_b.trashinfo", "[Trash Info]\n");
  write_file(dir / "dl/velk_b", "b");
  // The files/ folder has no velk_b at this point; the info file alone pushes the new one to
  // "(1)".
  EXPECT_EQ(*move_to_trash(dir / "dl/velk_b", trash), "velk_b (1)");

  auto missing = move_to_trash(dir / "dl/none", trash);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // A failed move must take back the info file, or the name would stay held with nothing behind
  // it.
  EXPECT_FALSE(fs::exists(trash / "info/none.trashinfo"));
  EXPECT_FALSE(move_to_trash(dir / "dl/", trash).ok());
  EXPECT_TRUE(fs::is_directory(dir / "dl"));
}

// Quoting follows shell rules: a backslash escapes a quote inside double quotes, stays literal
// inside single quotes, and keeps a space in an unquoted value, whose trailing blanks are dropped.
// A commented-out line sets nothing, and the last assignment wins.
TEST(HostName, PrettyNameFromMachineInfo) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"DIT Cart \\\"B\\\"\"\nICON_NAME=computer-laptop\n", "DIT Cart \"B\""},
      {"ICON_NAME=computer\nPRETTY_HOSTNAME='Cart \"A\" \\1'\n", "Cart \"A\" \\1"},
      {"PRETTY_HOSTNAME=Cart\\ 2  \n", "Cart 2"},
      {"# PRETTY_HOSTNAME=\"old\"\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"\n", ""},
      {"PRETTY_HOSTNAME=\"a\"\nPRETTY_HOSTNAME=\"b\"\n", "b"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pretty_host_name_from(c.text), c.name) << c.text;

  ScratchDir dir;
  write_file(dir / "machine-info", "PRETTY_HOSTNAME=\"Bay 3\"\n");
  EXPECT_EQ(pretty_host_name(dir / "machine-info"), "Bay 3");
  EXPECT_FALSE(pretty_host_name(dir / "absent"));
  auto host = short_host_name();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->find('.'), std::string::npos);
}

}  // namespace
}  // namespace velk::platform
