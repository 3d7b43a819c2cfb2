#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/file_lock.h"
#include "platform/tool_runner.h"
#include "platform/whole_file.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  test::ScratchDir dir;
  auto target = dir / "settings.json";
  test::write_file(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new contents", {.temp_suffix = ".tmp", .mode = 0600}).ok());
  EXPECT_EQ(test::read_file(target), "new contents");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
  test::ScratchDir dir;
  auto target = dir / "x";
  test::write_file(target, "keep");
  // The rename cannot replace a non-empty folder standing under the target name.
  std::filesystem::create_directories(dir / "blocked" / "inner");
  EXPECT_FALSE(write_file_atomic(dir / "blocked", "data").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "blocked.tmp"));
  EXPECT_EQ(test::read_file(target), "keep");
}

// A file made piece by piece: the pieces, small and large, land in order;
// a write that fails part way (here the file size limit) leaves the target
// as it was and no temporary file, and the pieces after it go nowhere.
TEST(AtomicWrite, StreamedPiecesLandWholeOrNotAtAll) {
  test::ScratchDir dir;
  const auto target = dir / "manifest.mhl";
  std::vector<std::string> pieces = {"head\n", std::string(200 * 1024, 'a'), std::string(100 * 1024, 'b'), "",
                                     std::string(600 * 1024, 'c'), "tail\n"};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  const auto produce = [&](const ByteOut& out) {
    for (const auto& p : pieces) out(p);
  };
  ASSERT_TRUE(write_file_atomic_streamed(target, produce).ok());
  EXPECT_EQ(test::read_file(target), whole);
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.mhl.tmp"));

  test::write_file(target, "keep");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 512 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status written = write_file_atomic_streamed(target, produce);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().errno_value, EFBIG);
  EXPECT_EQ(test::read_file(target), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.mhl.tmp"));
}

// Names planted at the target and at its temporary name, pointing at a
// file outside: the write replaces the names and leaves that file alone.
TEST(AtomicWrite, NeverWritesThroughAPlantedName) {
  test::ScratchDir dir;
  const std::string startup = "export PATH=/usr/bin\n";
  test::write_file(dir / "home/.profile", startup);
  std::filesystem::create_directories(dir / "proof");
  std::filesystem::create_symlink(dir / "home/.profile", dir / "proof/checksums.csv");
  std::filesystem::create_hard_link(dir / "home/.profile", dir / "proof/checksums.csv.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "proof/checksums.csv", "file,size_bytes\n").ok());
  EXPECT_EQ(test::read_file(dir / "home/.profile"), startup);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "proof/checksums.csv")));
  EXPECT_EQ(test::read_file(dir / "proof/checksums.csv"), "file,size_bytes\n");
}

// Whatever has the name of a small file, the read answers at once: a pipe
// with no writer, a link to an endless device and an oversized file are
// refused with the reason, never waited on or read whole.
TEST(ReadSmallFile, RefusesWhatIsNotASmallRegularFile) {
  test::ScratchDir dir;
  test::write_file(dir / "small", "0123456789");
  test::write_file(dir / "large", std::string(11, 'x'));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "small", dir / "link");
  std::filesystem::create_directories(dir / "folder");
  // A socket: open() refuses it with ENXIO, which reads as "not a regular file" too.
  const std::string socket_path = (dir / "socket").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  struct Case {
    const char* name;
    LastLink links;
    int err;  // 0: read
    const char* words;
  } cases[] = {
      {"small", LastLink::Refuse, 0, "0123456789"},
      {"large", LastLink::Refuse, EFBIG, "it is larger than 10 bytes - more than this file ever holds"},
      {"pipe", LastLink::Follow, EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)"},
      {"zero", LastLink::Follow, EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)"},
      {"zero", LastLink::Refuse, ELOOP, "it is a link, which is not followed here"},
      {"link", LastLink::Refuse, ELOOP, "it is a link, which is not followed here"},
      {"link", LastLink::Follow, 0, "0123456789"},
      {"folder", LastLink::Refuse, EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)"},
      {"socket", LastLink::Refuse, EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)"},
      {"missing", LastLink::Refuse, ENOENT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> read = read_small_file(dir / c.name, 10, c.links);
    if (c.err == 0) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(*read, c.words);
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().errno_value, c.err);
    if (c.words) {
      EXPECT_EQ(read.error().message, c.words);
    }
  }
}

// A lock taken with a wait: a second taker waits for the holder and gets the
// lock once it is let go, or hears that it is held when the wait runs out.
// The lock file stays, so that every waiter queues on the same file.
TEST(FileLock, TakeWithinWaitsForTheHolder) {
  using namespace std::chrono_literals;
  using Outcome = FileLock::Outcome;
  test::ScratchDir dir;
  const auto path = dir / "settings.json.lock";
  std::optional<FileLock> first, second;
  ASSERT_EQ(FileLock::take_within(path, 0ms, first), Outcome::Taken);
  EXPECT_EQ(FileLock::take_within(path, 50ms, second), Outcome::HeldElsewhere);
  EXPECT_FALSE(second.has_value());
  std::thread holder([&] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  EXPECT_EQ(FileLock::take_within(path, 30s, second), Outcome::Taken);
  holder.join();
  second.reset();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  // A link planted under the lock's name is not followed.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir / "elsewhere", path);
  EXPECT_EQ(FileLock::take_within(path, 0ms, second), Outcome::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(ToolRunner, CapturesStatusAndBothStreamsAndTimesOut) {
  auto runner = system_tool_runner();
  auto r = runner->run({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  auto slow = runner->run({"sleep", "5"}, std::chrono::milliseconds(100));
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow->timed_out);

  auto missing = runner->run({"/nonexistent/tool"}, std::chrono::seconds(1));
  EXPECT_FALSE(missing.ok());
}

TEST(ToolRunner, ArgumentsAreNeverInterpretedByAShell) {
  auto r = system_tool_runner()->run({"echo", "$(id); `id`"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(id); `id`\n");
}

}  // namespace
}  // namespace velk::platform
