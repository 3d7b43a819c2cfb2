/*
 * Exercises a table that maps camera codes to labels: how rows are parsed from tab-separated text,
 * laid over 123 built-in rows, looked up, written out and copied to a destination drive. Most
 * tests put real files in a fresh scratch folder, load or merge them, and then check both the
 * table in memory and the bytes on disk. A row applied later replaces an earlier one for the same
 * code, so load, merge_file and register_camera give different answers in a different order. The
 * closing tests change process-wide environment variables and rely on a guard to put them back.
 */
#include "engine/registry/camera_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace offload_core::registry {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::ScratchDir;
using velk::test::write_file;

TEST(CameraRegistry, BuiltinWritesTheGoldenFile) {
  ScratchDir dir;
  // The file does not exist, which load accepts: the table then holds the built-in rows alone.
  auto registry = CameraRegistry::load(dir / "missing.tsv");
  // The count is repeated in later tests, so adding or dropping a built-in row means changing each
  // of them and the golden file.
  EXPECT_EQ(registry.labels().size(), 123u);
  // The folder "out" has not been made, so write_to has to create it.
  ASSERT_TRUE(registry.write_to(dir / "out" / "camera-registry.tsv").ok());
  // The golden file is found beside this source through __FILE__, so the source tree must still be
  // reachable at that path when the test runs.
  std::string golden = read_file(fs::path(__FILE__).parent_path() / "builtin_registry.golden.tsv");
  EXPECT_EQ(read_file(dir / "out" / "camera-registry.tsv"), golden);
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for the first row.
  EXPECT_EQ(golden.rfind("DSC-HX95\tSony-HX95\n", 0), 0u);
  EXPECT_TRUE(golden.ends_with("\nZV-E10M2\tSony-ZVE10II\n"));
  // Only the target is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST(CameraRegistry, ReadsRowsByTheFileRules) {
  struct Case {
    const char* file;
    const char* code;
    std::optional<std::string> label;
  } cases[] = {
      {"ILCE-7M4\tMy A7\n", "ILCE-7M4", "My A7"},                          // overrides a built-in row
      {"  FX9X \t B-cam \nFX9X\tC-cam\n", "FX9X", "C-cam"},                // later line wins, trimmed
      {"ABC\tpart1\tpart2\n", "ABC", "part1\tpart2"},                      // label keeps further tabs
      {"CRLF\tLabel\r\nNEXT\tx\r\n", "CRLF", "Label"},                     // carriage return dropped
      {"FIRST\tx\nLAST\tNo line feed", "LAST", "No line feed"},            // last line unterminated
      {"EMPTY\t\n\tLabelOnly\nNOTAB\n", "EMPTY", std::nullopt},            // skipped lines
      {"\tLabelOnly\n", "", std::nullopt},
      {"NOTAB Label\n", "NOTAB Label", std::nullopt},
      {"VSN\t\xE3\x80\x80wide\xC2\xA0\n", "VSN", "wide"},                  // Unicode white space trimmed
      {"BAD\t\xFF\xFE\nAFTER\tkept\n", "AFTER", "kept"},                   // a bad line drops only itself
      {"BAD\t\xFF\xFE\nAFTER\tkept\n", "BAD", std::nullopt},
  };
  // Each case gets its own scratch folder, so no row can leak from one case into the next.
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir / "r.tsv", c.file);
    auto registry = CameraRegistry::load(dir / "r.tsv");
    EXPECT_EQ(registry.label_for(c.code), c.label) << c.file;
    // A built-in row that no case mentions must survive, which shows that the file is laid over
    // the table and does not replace it.
    EXPECT_EQ(registry.label_for("ILCE-7"), "Sony-A7") << c.file;
  }
}

TEST(CameraRegistry, LookupIsExact) {
  auto registry = CameraRegistry::builtin();
  EXPECT_EQ(registry.label_for("ILCE-7M4"), "Sony-A7IV");
  EXPECT_EQ(registry.label_for("ilce-7m4"), std::nullopt);
  // The lookup does not trim its argument, although the same blank around a code in a file is
  // dropped when the row is read.
  EXPECT_EQ(registry.label_for("ILCE-7M4 "), std::nullopt);
  EXPECT_EQ(registry.label_for("ILCE-7M"), std::nullopt);
  EXPECT_FALSE(registry.path().has_value());
}

TEST(CameraRegistry, OverrideIsWrittenInSortedPlace) {
  ScratchDir dir;
  write_file(dir / "r.tsv", "ILCE-7M4\tMy A7\nAAA\tFirst\n");
  auto registry = CameraRegistry::load(dir / "r.tsv");
  // Writing back to the loaded file turns a two-row file into the full table, with the overrides
  // merged in.
  ASSERT_TRUE(registry.write_to(dir / "r.tsv").ok());
  std::string text = read_file(dir / "r.tsv");
  // AAA sorts ahead of every built-in code, so it leads the file although it was the second row
  // read.
  EXPECT_EQ(text.rfind("AAA\tFirst\nDSC-HX95\tSony-HX95\n", 0), 0u);
  // The override sits between its neighbours M3 and M5, in the slot of the built-in row, and not
  // at the top where the input had it.
  EXPECT_NE(text.find("\nILCE-7M3\tSony-A7III\nILCE-7M4\tMy A7\nILCE-7M5\t"), std::string::npos);
  // The replaced label must be gone; finding it would mean that one code was written twice.
  EXPECT_EQ(text.find("Sony-A7IV\n"), std::string::npos);
}

TEST(CameraRegistry, MergeFileWinsAndIsNotRemembered) {
  ScratchDir dir;
  write_file(dir / "local.tsv", "FX9X\tLocal\nONLY\tlocal\n");
  write_file(dir / "dest.tsv", "FX9X\tFromDrive\n");
  auto registry = CameraRegistry::load(dir / "local.tsv");
  registry.merge_file(dir / "dest.tsv");
  // Merging a file that is not there changes nothing and reports nothing, as the checks below
  // still see the earlier rows.
  registry.merge_file(dir / "no-such-drive.tsv");
  EXPECT_EQ(registry.label_for("FX9X"), "FromDrive");
  EXPECT_EQ(registry.label_for("ONLY"), "local");
  // The path stays that of load, so a row registered later goes to the local file and not to the
  // merged one.
  EXPECT_EQ(registry.path(), dir / "local.tsv");
}

// Whatever stands where a destination's copy is read, the merge answers at
// once and takes rows only from the destination's own regular file.
TEST(CameraRegistry, MergeDestinationReadsOnlyTheDrivesOwnSmallFile) {
  struct Case {
    const char* name;
    // Sets up what stands at the copy's place under root; elsewhere already holds a readable
    // registry, so following a link there would yield the label FromElsewhere.
    std::function<void(const fs::path& root, const fs::path& elsewhere)> plant;
    bool merged;
  } cases[] = {
      {"its own file", [](const fs::path& root, const fs::path&) {
         write_file(root / ".torvel-offload/camera-registry.tsv", "FX9X\tFromDrive\n");
       }, true},
      {"folder a link elsewhere", [](const fs::path& root, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, root / ".torvel-offload");
       }, false},
      {"file a link elsewhere", [](const fs::path& root, const fs::path& elsewhere) {
         fs::create_directories(root / ".torvel-offload");
         fs::create_symlink(elsewhere / "camera-registry.tsv", root / ".torvel-offload/camera-registry.tsv");
       }, false},
      {"a pipe", [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / ".torvel-offload");
         // A failed ASSERT here returns from the lambda only, not from the test. Nobody writes to
         // this pipe, so a plain blocking open for reading would hang.
         ASSERT_EQ(::mkfifo((root / ".torvel-offload/camera-registry.tsv").c_str(), 0600), 0);
       }, false},
      {"a link to an endless device", [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / ".torvel-offload");
         // Reading /dev/zero never reaches an end, so a merge that followed this link and read to
         // the end would not return.
         fs::create_symlink("/dev/zero", root / ".torvel-offload/camera-registry.tsv");
       }, false},
      {"too large", [](const fs::path& root, const fs::path&) {
         const fs::path file = root / ".torvel-offload/camera-registry.tsv";
         write_file(file, "FX9X\tFromDrive\n");
         // The file grows to one byte over the limit while its first line stays a valid row, so
         // only the size can be the ground for leaving it out.
         fs::resize_file(file, kMaxRegistryFileBytes + 1);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "elsewhere/camera-registry.tsv", "FX9X\tFromElsewhere\n");
    fs::create_directories(dir / "root");
    c.plant(dir / "root", dir / "elsewhere");
    auto registry = CameraRegistry::builtin();
    registry.merge_destination(dir / "root");
    // The explicit optional type gives both branches of the conditional a common type; a plain
    // string and nullopt have none.
    EXPECT_EQ(registry.label_for("FX9X"), c.merged ? std::optional<std::string>("FromDrive") : std::nullopt);
    // FX9X is not a built-in code, so a merge adds one row, 123 + 1 = 124, and a refused source
    // must leave the count alone.
    EXPECT_EQ(registry.labels().size(), c.merged ? 124u : 123u);
  }
}

// The copy goes onto the destination's own drive: a link planted as its
// folder stops the write, and one planted as the file is replaced, never
// written through.
TEST(CameraRegistry, WriteToDestinationNeverGoesThroughALink) {
  ScratchDir dir;
  write_file(dir / "elsewhere/camera-registry.tsv", "kept\n");
  const auto registry = CameraRegistry::builtin();

  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked/.torvel-offload");
  const velk::Status through_folder = registry.write_to_destination(dir / "linked");
  ASSERT_FALSE(through_folder.ok());
  // The caller must be able to tell a link from other failures, so the system's code for it has to
  // come through unchanged.
  EXPECT_EQ(through_folder.error().errno_value, ELOOP);
  EXPECT_EQ(read_file(dir / "elsewhere/camera-registry.tsv"), "kept\n");
  // The linked folder still holds one entry, so not even a temporary file was created through the
  // link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 1);

  // This time the folder is real and only the file name is a link, which must not stop the write.
  fs::create_directories(dir / "planted/.torvel-offload");
  fs::create_symlink(dir / "elsewhere/camera-registry.tsv", dir / "planted/.torvel-offload/camera-registry.tsv");
  ASSERT_TRUE(registry.write_to_destination(dir / "planted").ok());
  EXPECT_EQ(read_file(dir / "elsewhere/camera-registry.tsv"), "kept\n");
  const fs::path written = dir / "planted/.torvel-offload/camera-registry.tsv";
  // symlink_status looks at the entry itself. A plain status would follow a link and report a
  // regular file even if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
  ASSERT_TRUE(registry.write_to(dir / "local.tsv").ok());
  EXPECT_EQ(read_file(written), read_file(dir / "local.tsv"));

  // A destination root that is missing is an error and is not created, since a new folder there
  // would put the copy on another disk than the drive.
  EXPECT_FALSE(registry.write_to_destination(dir / "unplugged").ok());
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
  fs::create_directories(dir / "fresh");
  ASSERT_TRUE(registry.write_to_destination(dir / "fresh").ok());
  auto merged = CameraRegistry::builtin();
  merged.merge_destination(dir / "fresh");
  // Reading the copy back over the built-in rows changes nothing, so writing and parsing agree on
  // every row.
  EXPECT_EQ(merged.labels(), registry.labels());
  // Only the copy is left: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "fresh/.torvel-offload"), fs::directory_iterator()), 1);
}

// The local file is read the same way: a pipe put in its place is not waited on.
TEST(CameraRegistry, LoadDoesNotWaitOnAPipe) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "r.tsv").c_str(), 0600), 0);
  // With no writer on the pipe, load has to give up on it and return the built-in rows alone.
  EXPECT_EQ(CameraRegistry::load(dir / "r.tsv").labels().size(), 123u);
  fs::remove(dir / "r.tsv");
  write_file(dir / "shared.tsv", "FX9X\tShared\n");
  fs::create_symlink(dir / "shared.tsv", dir / "r.tsv");  // a link the operator made is followed
  // Here the link is followed, unlike in merge_destination, which refuses links below the drive's
  // root.
  EXPECT_EQ(CameraRegistry::load(dir / "r.tsv").label_for("FX9X"), "Shared");
}

TEST(CameraRegistry, RegisterCreatesFoldersAndAppendsOneLine) {
  ScratchDir dir;
  fs::path file = dir / "a" / "b" / "camera-registry.tsv";
  auto registry = CameraRegistry::load(file);
  ASSERT_TRUE(registry.register_camera("ILME-FX3X", "B-cam").ok());
  // Only the new row is appended. The 123 built-in rows stay out of the file, whereas write_to
  // would put them in.
  EXPECT_EQ(read_file(file), "ILME-FX3X\tB-cam\n");
  ASSERT_TRUE(registry.register_camera("vsn:00000000deadbeef", "Drone").ok());
  EXPECT_EQ(read_file(file), "ILME-FX3X\tB-cam\nvsn:00000000deadbeef\tDrone\n");
  EXPECT_EQ(CameraRegistry::load(file).label_for("vsn:00000000deadbeef"), "Drone");
}

TEST(CameraRegistry, RegisterWithoutFileKeepsTheRowInMemory) {
  auto registry = CameraRegistry::builtin();
  ASSERT_TRUE(registry.register_camera("ILCE-7M4", "A-cam").ok());
  EXPECT_EQ(registry.label_for("ILCE-7M4"), "A-cam");
}

// Codes and labels that are blank or hold a tab, carriage return or line feed are refused. Written
// as it stands, the label "A\nFAKE\tB" would end its own row after A and start a second row for
// the code FAKE.
TEST(CameraRegistry, RegisterRefusesRowsThatWouldForgeOthers) {
  ScratchDir dir;
  auto registry = CameraRegistry::load(dir / "r.tsv");
  struct Case {
    const char* code;
    const char* label;
  } cases[] = {{"", "Label"},          {"CODE", ""},          {" ", "Label"},
               {"CODE", "A\tFAKE\tB"}, {"CODE", "A\nFAKE\tB"}, {"CO\rDE", "Label"},
               {"CODE\n", "Label"}};
  for (const auto& c : cases) {
    auto st = registry.register_camera(c.code, c.label);
    ASSERT_FALSE(st.ok()) << c.code << "|" << c.label;
    EXPECT_EQ(st.error().kind, velk::ErrorKind::InvalidInput);
    // A refused row must leave no trace in memory either, so the check has to come before the
    // table is changed.
    EXPECT_FALSE(registry.label_for(c.code).has_value());
  }
  // The file did not exist before, so its absence shows that refusal happens before it is opened
  // for appending.
  EXPECT_FALSE(fs::exists(dir / "r.tsv"));
}

TEST(CameraRegistry, WriteFailureKeepsTheEarlierFile) {
  ScratchDir dir;
  write_file(dir / "blocker", "a plain file where a folder should be");
  auto registry = CameraRegistry::builtin();
  // The parent of the target is a plain file, so the folder for it cannot be created.
  auto st = registry.write_to(dir / "blocker" / "camera-registry.tsv");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().message.empty());

  // A target that cannot be replaced (a folder of that name) stays as it was.
  fs::create_directories(dir / "taken" / "camera-registry.tsv" / "inside");
  EXPECT_FALSE(registry.write_to(dir / "taken" / "camera-registry.tsv").ok());
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "camera-registry.tsv" / "inside"));
  // The folder still has its single entry, so the failed write removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "taken"), fs::directory_iterator()), 1);
}

TEST(CameraRegistry, RegisterReportsTheSystemError) {
  ScratchDir dir;
  write_file(dir / "blocker", "x");
  // Loading from a path below a plain file succeeds with the built-in rows; the trouble only shows
  // when a row is written.
  auto registry = CameraRegistry::load(dir / "blocker" / "camera-registry.tsv");
  auto st = registry.register_camera("CODE", "Label");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, velk::errno_text(ENOTDIR));
  // The row stays usable in memory although appending it failed, so a failed status does not mean
  // that the label was dropped.
  EXPECT_EQ(registry.label_for("CODE"), "Label");
}

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // Values are copied into strings because a later setenv may invalidate what getenv returned. The
  // names are kept as bare pointers, so they must outlive the guard, as string literals do.
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      // A variable that was unset is removed again rather than set to an empty string, as the two
      // can lead to different paths.
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // This records nothing: a variable is restored only if its name was passed to the constructor of
  // a living guard.
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(RegistryPaths, DefaultPathFollowsTheEnvironment) {
  EnvGuard guard{"TORVEL_OFFLOAD_REGISTRY", "LOCALAPPDATA", "HOME"};
  struct Case {
    const char* registry;
    const char* local;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/tmp/r.tsv", "/l", "/h", "/tmp/r.tsv"},
      {"", nullptr, "/Users/op", "/Users/op/torvel-offload/camera-registry.tsv"},
      {nullptr, nullptr, "/Users/op", "/Users/op/torvel-offload/camera-registry.tsv"},
      {nullptr, "/data/local", "/Users/op", "/data/local/torvel-offload/camera-registry.tsv"},
      {nullptr, "", "/Users/op", "torvel-offload/camera-registry.tsv"},
      {"\xFF.tsv", nullptr, "/Users/op", "/Users/op/torvel-offload/camera-registry.tsv"},
      {nullptr, "\xFF", "/Users/op", "/Users/op/torvel-offload/camera-registry.tsv"},
      {nullptr, nullptr, nullptr, "./torvel-offload/camera-registry.tsv"},
  };
  // The first usable source wins: the registry variable, then LOCALAPPDATA, then HOME, then the
  // current folder. An empty registry variable is passed over, but an empty LOCALAPPDATA counts as
  // set and yields a relative path. A value that is not valid UTF-8 is treated as unset.
  for (const auto& c : cases) {
    EnvGuard::set("TORVEL_OFFLOAD_REGISTRY", c.registry);
    EnvGuard::set("LOCALAPPDATA", c.local);
    EnvGuard::set("HOME", c.home);
    EXPECT_EQ(default_path(), fs::path(c.expected)) << c.expected;
  }
}

TEST(RegistryPaths, DestinationCopy) {
  EXPECT_EQ(destination_registry_path("/Volumes/RAID"),
            fs::path("/Volumes/RAID/.torvel-offload/camera-registry.tsv"));
}

}  // namespace
}  // namespace offload_core::registry
