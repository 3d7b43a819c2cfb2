// The drive, wrap, destination and archive commands end to end: the real
// velk-dispatch program on real mounts, loop devices and copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "app/commands/json_args.h"
#include "support/fuse_drive.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Inside single quotes the shell takes each character literally except the quote itself, so a
// quote closes the string, adds an escaped one and opens the string again: it's becomes 'it'\''s'.
std::string sh_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What one run left behind: stdout split into `replies`, and the JSON lines of stderr as `events`.
// `status` stays -1 until the run has returned.
struct Dispatched {
  int status = -1;
  std::vector<std::string> replies;  // one line per command
  std::vector<Json> events;
};

// Runs velk-dispatch with the data folder in `home`.
Dispatched dispatch(const fs::path& home, const std::vector<std::string>& args) {
  // HOME and the registry file both point into `home`, so runs given the same folder share their
  // state and separate folders keep tests apart.
  std::string command = "env -u LOCALAPPDATA HOME=" + sh_quoted(home.string()) +
                        " TORVEL_OFFLOAD_REGISTRY=" + sh_quoted((home / "registry.tsv").string()) + " " +
                        sh_quoted(VELK_DISPATCH);
  for (const auto& a : args) command += " " + sh_quoted(a);
  const fs::path events = home / "events.jsonl";
  // The shell empties events.jsonl when it opens it, so the events belong to this run alone.
  // `home` must already exist, or the redirection fails and the program is not started.
  command += " 2>" + sh_quoted(events.string());
  Dispatched d;
  std::string out;
  d.status = velk::test::run_shell(command, &out);
  // For "null\n{}\n" the loop takes "null" at 0, moves to 5, takes "{}" and stops at 8, so the
  // closing line break adds no empty reply. A last line without a break is kept whole, since
  // `substr` clips the length.
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    d.replies.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) {
    // The `false` turns off exceptions: a stderr line that is not JSON comes back discarded and is
    // left out.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) d.events.push_back(j);
  }
  return d;
}

// A missing reply gives null, and a text that is not JSON, such as "error: ...", gives a discarded
// value; neither throws here.
Json reply_json(const Dispatched& d, std::size_t i) {
  if (i >= d.replies.size()) return Json();
  return Json::parse(d.replies[i], nullptr, false);
}

// An ext4 image on a loop device mounted where the desktop mounts drives.
class MediaMount {
 public:
  // A constructor cannot skip a test, so a failed step leaves its sentence in `reason_` and
  // returns; callers must look at `skip_reason()` before using the mount. The process id in the
  // path keeps simultaneous runs apart.
  explicit MediaMount(const fs::path& scratch, const std::string& label)
      : mount_point_("/media/velk-test-" + std::to_string(::getpid()) + "/" + label) {
    const std::string image = (scratch / "image.ext4").string();
    std::string loop;
    if (velk::test::run_shell("truncate -s 64M " + sh_quoted(image) + " && mkfs.ext4 -q -F -L " + label + " " +
                              sh_quoted(image) + " >/dev/null 2>&1") != 0 ||
        velk::test::run_shell("losetup -f --show " + sh_quoted(image) + " 2>/dev/null", &loop) != 0 || loop.empty()) {
      reason_ = "no loop device could be set up here (needs root and /dev/loop-control)";
      return;
    }
    // losetup ends the device name with a line break, which would otherwise land inside the quoted
    // shell arguments. Once `loop_` is set the destructor detaches the device, even if the mount
    // below fails.
    loop_ = loop.substr(0, loop.find('\n'));
    fs::create_directories(mount_point_);
    if (velk::test::run_shell("mount " + sh_quoted(loop_) + " " + sh_quoted(mount_point_.string()) + " >/dev/null 2>&1") != 0) {
      reason_ = "the loop device could not be mounted here";
      return;
    }
    mounted_ = true;
  }
  // Unmounting comes first, since `remove_all` would otherwise walk into the image's own files.
  // The two flags in the state, `mounted_` and a filled `loop_`, limit the commands to what the
  // constructor got done.
  ~MediaMount() {
    if (mounted_) velk::test::run_shell("umount " + sh_quoted(mount_point_.string()));
    if (!loop_.empty()) velk::test::run_shell("losetup -d " + sh_quoted(loop_));
    std::error_code ec;
    fs::remove_all(mount_point_.parent_path(), ec);
  }
  const std::string& skip_reason() const { return reason_; }
  const fs::path& path() const { return mount_point_; }
  const std::string& device() const { return loop_; }
  // Reads the loop device itself, not a file on the mounted volume, so that a write below the file
  // system would show. Bytes that cannot be read stay zero.
  std::string first_bytes(std::size_t n) const {
    std::ifstream in(loop_, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
  }

 private:
  fs::path mount_point_;
  std::string loop_, reason_;
  bool mounted_ = false;
};

TEST(VelkDispatch, DrivesEjectAndWrapOnALoopMountedImage) {
  velk::test::ScratchDir dir;
  // Declared after `dir`, so it is unmounted and detached before the scratch folder holding its
  // image goes.
  MediaMount media(dir.path(), "VELKE2E");
  if (!media.skip_reason().empty()) GTEST_SKIP() << media.skip_reason();
  const fs::path home = dir / "home";
  fs::create_directories(home);

  auto listed = dispatch(home, {"drives", "{}"});
  ASSERT_EQ(listed.status, 0) << (listed.replies.empty() ? "" : listed.replies[0]);
  const Json drives = reply_json(listed, 0);
  // Points into `drives`, which has to stay alive and unchanged; null means the mount was not
  // listed.
  const Json* image = nullptr;
  for (const auto& d : drives)
    if (d["path"] == media.path().string()) image = &d;
  ASSERT_NE(image, nullptr) << drives.dump();
  EXPECT_EQ((*image)["label"], "VELKE2E");
  EXPECT_GT((*image)["total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GT((*image)["free_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_FALSE((*image)["removable"]);
  EXPECT_EQ(drives[0]["path"], home.string());  // the computer's own disk is the home folder

  auto ejected = dispatch(home, {"eject_drive", R"({"path":"/"})", "eject_drive", Json({{"path", home}}).dump()});
  EXPECT_EQ(ejected.replies, (std::vector<std::string>{"error: refusing to eject the system volume",
                                                       "error: refusing to eject the system volume"}));

  // Wrapping a drive that is not removable media is refused before anything is written.
  const std::string before = media.first_bytes(1024);
  const std::string path_arg = Json({{"path", media.path()}}).dump();
  auto wrapped = dispatch(home, {"fake_format_card", path_arg, "fake_format_card_no_backup",
                                 Json({{"path", media.path()}, {"clips", 3}, {"bytes", 100}}).dump()});
  const std::string refusal = "error: this drive is not removable media - Wrap only ever touches an ejectable card";
  EXPECT_EQ(wrapped.replies, (std::vector<std::string>{refusal, refusal}));
  EXPECT_EQ(media.first_bytes(1024), before);
  EXPECT_FALSE(fs::exists(media.path() / ".velk-wrap.json"));
  EXPECT_TRUE(fs::exists(media.path() / "lost+found"));  // still mounted, untouched
  const std::string log = velk::test::read_file(home / "torvel-offload/wrap.log");
  // A log line begins with the time, so the search starts at the space after it.
  EXPECT_NE(log.find(" wrap refused: " + media.path().string() + ": this drive is not removable media"),
            std::string::npos)
      << log;
}

TEST(VelkDispatch, DestinationQuestionsAnswerInTimeForAHungDrive) {
  velk::test::ScratchDir dir;
  auto hung = velk::test::FuseDrive::silent(dir / "hung-files", dir / "hung");
  if (!hung.why_not().empty()) GTEST_SKIP() << hung.why_not();
  fs::create_directories(dir / "home/ok");
  // The hung path comes first in both questions, so index 0 below is the hung drive and index 1
  // the healthy folder, which must still get its answer.
  const Json paths = {{"paths", {(hung.path() / "Shoot").string(), (dir / "home/ok").string()}}};
  const auto start = Clock::now();
  auto d = dispatch(dir / "home", {"destination_info", paths.dump(), "dest_presence", paths.dump()});
  const auto took = Clock::now() - start;
  // Called after the clock is read, so it adds nothing to `took`, and before the first ASSERT,
  // which could leave the test early.
  hung.fail();
  ASSERT_EQ(d.replies.size(), 2u);
  const Json info = reply_json(d, 0), presence = reply_json(d, 1);
  EXPECT_TRUE(info[0]["unknown"]) << d.replies[0];
  EXPECT_FALSE(info[0]["reachable"]);
  EXPECT_TRUE(info[1]["reachable"]);
  EXPECT_EQ(presence[0]["state"], "unknown");
  EXPECT_EQ(presence[1]["state"], "here");
  EXPECT_LT(took, std::chrono::seconds(15));  // 1.5 s each, with room for a busy machine
}

TEST(VelkDispatch, ArchiveCheckAfterAnOffload) {
  velk::test::ScratchDir dir;
  const fs::path home = dir / "home";
  velk::test::write_file(home / "card/DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
  velk::test::write_file(home / "card/DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
  fs::create_directories(home / "dest");
  const Json req = {{"req",
                     {{"token", "e2e"}, {"source", (home / "card").string()}, {"client", "Acme"}, {"project", "Spot"},
                      {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"},
                      {"destinations", {(home / "dest").string()}}}}};
  auto offloaded = dispatch(home, {"run_offload", req.dump()});
  ASSERT_EQ(offloaded.status, 0) << offloaded.replies[0];
  const std::string card_dir = reply_json(offloaded, 0)["card_dir"];
  const std::string check = Json({{"path", card_dir}}).dump();

  auto intact = dispatch(home, {"check_archive", check});
  const Json r = reply_json(intact, 0);
  EXPECT_EQ(r["verified"], 2) << intact.replies[0];
  EXPECT_EQ(r["mismatched_count"], 0);
  std::vector<std::string> files;
  for (const auto& e : intact.events)
    if (e["event"] == "archive-progress") files.push_back(e["payload"]["file"]);
  EXPECT_EQ(files, (std::vector<std::string>{"DCIM/100TEST/IMG_0001.JPG", "DCIM/100TEST/IMG_0002.JPG", ""}));

  {
    // Opening with `in | out` keeps the content, where `out` alone would empty the file. One byte
    // at offset 4096 changes from 'a' to 'Z' and the size stays 300000, so only a check of the
    // content can notice. The block closes the file before the next run reads it.
    std::fstream f(fs::path(card_dir) / "DCIM/100TEST/IMG_0001.JPG", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f.put('Z');
  }
  auto changed = dispatch(home, {"check_archive", check});
  EXPECT_EQ(reply_json(changed, 0)["mismatched"], Json::array({"DCIM/100TEST/IMG_0001.JPG"})) << changed.replies[0];

  const fs::path list = fs::path(card_dir) / "_verification/manifest.mhl";
  // Half a manifest must end in an error, not in a pass over the files it still names. `rfind(...,
  // 0)` equal to 0 tests for a prefix, which leaves the rest of the sentence open.
  const std::string text = velk::test::read_file(list);
  velk::test::write_file(list, text.substr(0, text.size() / 2));
  auto cut = dispatch(home, {"check_archive", check});
  ASSERT_EQ(cut.replies.size(), 1u);
  EXPECT_EQ(cut.replies[0].rfind("error: archive check incomplete - ", 0), 0u) << cut.replies[0];
}

}  // namespace
}  // namespace torvel_offload
