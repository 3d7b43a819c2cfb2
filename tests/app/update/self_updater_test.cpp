// The self-updater against a local HTTPS server and a throwaway key pair:
// what it installs, and every way an update is refused with the program
// left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/update/program_file.h"
#include "app/update/self_updater.h"
#include "app/update/update_manifest.h"
#include "app/update_release.h"
#include "support/scratch.h"
#include "support/tls_file_server.h"

namespace offload_app::update {
namespace {

namespace fs = std::filesystem;
using velk::test::SigningKey;

constexpr const char* kOldProgram = "#!/bin/sh\necho old velk\n";
constexpr const char* kNewVersion = "99.0.0";

// Bytes that do not compress, so the archive arrives in many pieces.
std::string new_program(std::size_t size = 1 << 20) {
  // The literal is split because a hex escape takes in each hex digit that follows it, and the E
  // of ELF is one.
  std::string bytes = "\x7f" "ELF new velk ";
  // The fixed seed makes each call return the same bytes for the same size. It must not be zero,
  // since the shifts and XORs below would then yield only zeros.
  std::uint64_t x = 88172645463325252ull;
  while (bytes.size() < size) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes.push_back(static_cast<char>(x));
  }
  return bytes;
}

// The defaults describe a good release that is newer than the running program. A test changes just
// the fields its case is about, and publish() turns the result into the files on the server.
struct Release {
  std::string version = kNewVersion;
  std::string program = new_program();
  std::string trusted_comment;  // "" gives the usual comment naming `version`
  // Not owned: the key must live until publish() has signed with it.
  const SigningKey* signer = nullptr;  // null: the program's key
  std::string algorithm = "ED";
  // When false, the started event is expected to carry 0 as the length.
  bool announce_length = true;
  // Signs and serves this archive instead of the compressed program.
  std::optional<std::string> archive;
  // Changes the archive after it was signed.
  std::function<void(std::string&)> tamper_archive;
  // Changes the signature text after it was made.
  std::function<void(std::string&)> tamper_signature;
};

// What the download handlers of install() saw. Nothing is cleared between calls, so a second
// install with the same object adds to the first one's events and byte count.
struct Recorded {
  std::vector<std::string> events;
  std::uint64_t started_with = 0, received = 0;
};

// Each test gets its own server, key pair and installed old program. A test first calls publish(),
// then looks for the update with find_pending_update() or runs install(), and last compares the
// program file and its folder with what they should be. Both updater calls read settings_, which
// SetUp fills only once the server runs.
class SelfUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<velk::test::TlsFileServer>(dir_ / "server");
    // A skip in SetUp keeps the test body from running, so the bodies may rely on server_ and
    // settings_ being ready.
    if (!server_->running()) GTEST_SKIP() << "openssl could not make a test certificate or start its server";
    // The program has a folder of its own, apart from the server's files, so that program_folder()
    // can expect the single name "velk".
    program_ = dir_ / "app" / "velk";
    velk::test::write_file(program_, kOldProgram);
    // A mode that is unlikely to come about by default, so finding it again after an update shows
    // that it was carried over to the new file.
    fs::permissions(program_, fs::perms(0750));
    settings_ = velk::test::updater_settings(*server_, key_, program_);
  }

  // Publishes a release as the maker's server would; returns its archive.
  std::string publish(const Release& r) {
    std::string archive = r.archive ? *r.archive : velk::test::brotli(r.program);
    const std::string comment =
        r.trusted_comment.empty() ? "timestamp:1700000000\tfile:velk.br\tversion:" + r.version : r.trusted_comment;
    // Signing comes before both tamper steps, so the signature belongs to the untouched archive
    // and any change made afterwards has to be noticed by the updater.
    std::string signature = (r.signer ? *r.signer : key_).sign(archive, comment, r.algorithm);
    if (r.tamper_archive) r.tamper_archive(archive);
    if (r.tamper_signature) r.tamper_signature(signature);
    velk::test::publish_release(*server_, r.version, "Faster read-back.\n<b>not markup</b>", archive, signature,
                                r.announce_length);
    // These are the bytes as served, after any tampering, so their size is what a full download
    // must add up to.
    return archive;
  }

  // Asks for one version by name, as a user would after being shown it. The handlers hold `seen`
  // by reference, so it must outlive the call.
  velk::Result<InstalledUpdate> install(const std::string& version, Recorded& seen) {
    DownloadEvents events;
    events.started = [&](std::uint64_t length) {
      seen.events.push_back("Started");
      seen.started_with = length;
    };
    events.progress = [&](std::uint64_t length) {
      // A run of progress calls is recorded once, because the number of pieces depends on how the
      // network splits the archive. The byte count still adds up every piece.
      if (seen.events.empty() || seen.events.back() != "Progress") seen.events.push_back("Progress");
      seen.received += length;
    };
    events.finished = [&] { seen.events.push_back("Finished"); };
    return download_and_install(settings_, version, events);
  }

  // The names in the program's folder: nothing is left beside the program.
  std::set<std::string> program_folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) names.insert(entry.path().filename());
    return names;
  }

  // Members are destroyed in reverse order, so the server goes before the folder that holds its
  // files. Keep dir_ declared ahead of server_.
  velk::test::ScratchDir dir_;
  std::unique_ptr<velk::test::TlsFileServer> server_;
  SigningKey key_ = SigningKey::generate();
  fs::path program_;
  UpdaterSettings settings_;
};

TEST_F(SelfUpdaterTest, GoodUpdateDownloadsWithProgressAndReplacesTheProgram) {
  for (bool announce_length : {true, false}) {
    SCOPED_TRACE(announce_length ? "length announced" : "no length announced");
    // The first pass leaves the new program in place, so the old one is put back. Otherwise the
    // second pass could succeed without replacing anything.
    velk::test::write_file(program_, kOldProgram);
    Release release;
    release.announce_length = announce_length;
    const std::string archive = publish(release);

    auto pending = find_pending_update(settings_);
    ASSERT_TRUE(pending.ok()) << pending.error().text();
    // The notes must come through unchanged, markup and line break included.
    EXPECT_EQ(*pending, (PendingUpdate{kNewVersion, "Faster read-back.\n<b>not markup</b>"}));

    Recorded seen;
    auto installed = install(kNewVersion, seen);
    ASSERT_TRUE(installed.ok()) << installed.error().text();
    EXPECT_EQ(installed->version, kNewVersion);
    EXPECT_EQ(installed->program, program_);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // Without an announced length the download still works, and 0 stands for an unknown size.
    EXPECT_EQ(seen.started_with, announce_length ? archive.size() : 0u);
    EXPECT_EQ(seen.received, archive.size());

    EXPECT_EQ(velk::test::read_file(program_), release.program);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
    // Any helper file the installer put beside the program must be gone by now.
    EXPECT_EQ(program_folder(), std::set<std::string>{"velk"});
  }
}

// Each case spoils one thing and runs both the check and the install. Faults in the archive's
// bytes have an empty `check`, since the update is still found and only the install, which fetches
// the archive, can refuse it. Faults in the signature text or the version show up in both.
TEST_F(SelfUpdaterTest, RefusedUpdatesLeaveTheProgramAsItWas) {
  const SigningKey stranger = SigningKey::generate();
  SigningKey impostor = SigningKey::generate();
  // With the id copied, a comparison of ids no longer tells the two keys apart, so this case is
  // refused only by verifying the signature itself. The stranger keeps its own id and is refused
  // as an unknown key.
  impostor.key_id = key_.key_id;  // claims to be the program's key
  struct Case {
    const char* name;
    Release release;
    const char* check;    // "" for an update found, "none" for none, else part of the error
    const char* install;  // part of the error
  };
  std::vector<Case> cases;
  // Starts from a good release and lets `change` spoil it, so a case states only its difference.
  // Releases that point at a key rely on `stranger` and `impostor` outliving `cases`.
  auto add = [&](const char* name, const char* check, const char* install, auto change) {
    Release r;
    change(r);
    cases.push_back({name, std::move(r), check, install});
  };
  // Flipping one bit keeps the archive's length, so only the hash can reveal it.
  add("a byte of the archive flipped", "", "does not match its signature",
      [](Release& r) { r.tamper_archive = [](std::string& a) { a[a.size() / 2] ^= 0x01; }; });
  add("signed under another key", "key this program does not trust", "key this program does not trust",
      [&](Release& r) { r.signer = &stranger; });
  add("another key using the program key's id", "does not verify", "does not verify",
      [&](Release& r) { r.signer = &impostor; });
  // The usual comment follows r.version, and the install asks for 0.0.1 as well. Signature,
  // manifest and request thus agree, which leaves the age of the version as the one reason to
  // refuse.
  add("an older version", "none", "not newer", [](Release& r) { r.version = "0.0.1"; });
  // The manifest still says 99.0.0, so the signed comment has to be compared with it. Otherwise a
  // genuine signature of one release could be shown under the version of another.
  add("signed for another version", "signature is for Velk 99.0.1", "signature is for Velk 99.0.1",
      [](Release& r) { r.trusted_comment = "version:99.0.1"; });
  add("signed without a version", "signature is for no single version", "no single version",
      [](Release& r) { r.trusted_comment = "timestamp:1700000000 file:velk.br"; });
  add("signed twice over with two versions", "no single version", "no single version",
      [](Release& r) { r.trusted_comment = "version:99.0.0 version:0.0.1"; });
  add("trusted comment changed after signing", "does not verify", "does not verify", [](Release& r) {
    r.trusted_comment = "version:99.0.0 file:velk.br";
    // The version stays as it was and only the file name changes, so reading the version alone
    // would notice nothing. The 12 is the length of "file:velk.br".
    r.tamper_signature = [](std::string& s) { s.replace(s.find("file:velk.br"), 12, "file:other.br"); };
  });
  add("signature of the whole file, not its hash", "without a file hash", "without a file hash",
      [](Release& r) { r.algorithm = "Ed"; });
  // This archive and the next two are signed as they stand, so their signatures hold and the
  // refusal has to come from unpacking them.
  add("a signed archive that is no Brotli stream", "", "is damaged",
      [](Release& r) { r.archive = "plain bytes, not brotli"; });
  add("a signed archive with bytes after its stream", "", "more than one program",
      [](Release& r) { r.archive = velk::test::brotli(r.program) + "tail"; });
  // The program is a megabyte that does not compress, so 1000 bytes end well inside its stream.
  add("a signed archive cut short", "", "ends before the program does",
      [](Release& r) { r.archive = velk::test::brotli(r.program).substr(0, 1000); });

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the release of the case before. The program needs no such reset, because each case
    // ends by checking that it is still the old one.
    publish(c.release);

    auto pending = find_pending_update(settings_);
    if (std::string(c.check).empty()) {
      ASSERT_TRUE(pending.ok()) << pending.error().text();
      EXPECT_TRUE(pending->has_value());
    } else if (std::string(c.check) == "none") {
      ASSERT_TRUE(pending.ok()) << pending.error().text();
      EXPECT_FALSE(pending->has_value());
    } else {
      ASSERT_FALSE(pending.ok());
      EXPECT_NE(pending.error().text().find(c.check), std::string::npos) << pending.error().text();
    }

    Recorded seen;
    // Asks for the very version on offer, so that a mismatch with the request cannot hide the
    // refusal under test.
    auto installed = install(c.release.version, seen);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().text().find(c.install), std::string::npos) << installed.error().text();
    EXPECT_EQ(velk::test::read_file(program_), kOldProgram);
    EXPECT_EQ(program_folder(), std::set<std::string>{"velk"});
  }
}

// The steps share one server and build on each other: the archive is taken away first, then the
// manifest is spoiled, then it is removed. Changing their order changes which error comes up.
TEST_F(SelfUpdaterTest, ServerFaultsAndAMissingKeyAreErrors) {
  publish({});
  UpdaterSettings keyless = settings_;
  keyless.public_key = "";
  auto no_key = find_pending_update(keyless);
  ASSERT_FALSE(no_key.ok());
  EXPECT_NE(no_key.error().text().find("carries no update key"), std::string::npos);

  const std::string not_found = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  server_->put_reply("/downloads/velk/velk.br", not_found);
  Recorded seen;
  auto no_archive = install(kNewVersion, seen);
  ASSERT_FALSE(no_archive.ok());
  EXPECT_NE(no_archive.error().text().find("answered 404"), std::string::npos) << no_archive.error().text();
  // An error reply must not count as a started download.
  EXPECT_EQ(seen.events, std::vector<std::string>{});

  auto other_version = install("98.0.0", seen);
  ASSERT_FALSE(other_version.ok());
  // The archive still answers 404 here, so getting this message shows that the versions are
  // compared before the archive is fetched.
  EXPECT_NE(other_version.error().text().find("now offers Velk 99.0.0 instead of 98.0.0"), std::string::npos);

  server_->put("/downloads/velk/update.json", "<html>maintenance</html>");
  auto unreadable = find_pending_update(settings_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().text().find("malformed"), std::string::npos);

  server_->put_reply("/downloads/velk/update.json", not_found);
  auto no_manifest = find_pending_update(settings_);
  ASSERT_FALSE(no_manifest.ok());
  EXPECT_NE(no_manifest.error().text().find("answered 404"), std::string::npos) << no_manifest.error().text();
  EXPECT_EQ(velk::test::read_file(program_), kOldProgram);
}

TEST_F(SelfUpdaterTest, ReadOnlyProgramCannotBeInstalledInPlace) {
  publish({});
  // Only the file loses its write permission. Renaming a new file over it would need write access
  // to the folder alone, so the updater has to look at the file's own mode to refuse.
  fs::permissions(program_, fs::perms(0555));
  auto pending = find_pending_update(settings_);
  ASSERT_FALSE(pending.ok());
  EXPECT_NE(pending.error().text().find("cannot replace its own program file"), std::string::npos);
  Recorded seen;
  auto installed = install(kNewVersion, seen);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().text().find("cannot replace its own program file"), std::string::npos);
  EXPECT_EQ(seen.events, std::vector<std::string>{});  // nothing was downloaded
  EXPECT_EQ(velk::test::read_file(program_), kOldProgram);
}

// An ordinary user running a copy installed for all users (owned by root)
// may not replace it; the same user's own copy may be replaced.
TEST(ProgramFile, InstalledForAllUsersIsNotReplaceable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to another user";
  // A writable array, because mkdtemp puts the real name in place of the Xs.
  char folder[] = "/tmp/velk-program-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const fs::path dir = folder, program = dir / "velk";
  velk::test::write_file(program, kOldProgram);
  // mkdtemp makes the folder for its owner only. Without this the other user could not even reach
  // the program, and the first check would fail for the wrong reason.
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(program, fs::perms(0755));
  constexpr uid_t kNobody = 65534;
  // Giving up root cannot be undone within a process, so a child does it and hands back the answer
  // as its exit code: 0 for replaceable, 1 for refused, 2 if the user could not be changed. A
  // child that did not exit normally gives -1.
  auto replaceable_by_nobody = [&] {
    pid_t child = ::fork();
    if (child == 0) {
      // The group has to change first, since after setuid the process may no longer change it.
      // _exit ends the child without running the exit handlers it copied from the test program.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(check_replaceable(program).ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Expecting exactly 1 keeps a failed change of user, which gives 2, from passing as a refusal.
  EXPECT_EQ(replaceable_by_nobody(), 1);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(program.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(replaceable_by_nobody(), 0);
  fs::remove_all(dir);
}

// An entry for another platform alone is no error and leaves the manifest without an archive. For
// the platform in use the address must be https and the signature present. The version may have
// spaces around it but no suffix, and a byte that is not valid UTF-8 spoils the whole document.
TEST(UpdateManifest, ReadingRules) {
  struct Case {
    const char* document;
    // Part of the message, mostly the field it names, so that a document refused for some other
    // reason does not pass.
    const char* error;  // "" when read
    bool archive;
  } cases[] = {
      {R"({"version":"1.2.3","notes":"n","platforms":{"linux-x86_64":{"url":"https://d/v.br","signature":"s"}}})", "",
       true},
      {R"({"version":" 1.2.3 "})", "", false},
      {R"({"version":"1.2.3","platforms":{"macos-aarch64":{"url":"https://d/v","signature":"s"}}})", "", false},
      {R"({"version":"1.2.3","notes":["<b>"]})", "(notes)", false},
      {R"({"version":1.2})", "(version)", false},
      {R"({"version":"1.2.3-beta"})", "(version)", false},
      {R"({"notes":"n"})", "(version)", false},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"http://d/v.br","signature":"s"}}})",
       "(archive address)", false},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://d/v.br"}}})", "(signature)", false},
      {R"({"version":"1.2.3","platforms":[]})", "(platforms)", false},
      {"{\"version\":\"1.2.3\",\"notes\":\"\xff\"}", "not a JSON object", false},
  };
  for (const Case& c : cases) {
    auto manifest = read_update_manifest(c.document);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(manifest.ok()) << c.document << ": " << manifest.error().text();
      EXPECT_EQ(manifest->version, "1.2.3");
      EXPECT_EQ(manifest->archive.has_value(), c.archive) << c.document;
    } else {
      ASSERT_FALSE(manifest.ok()) << c.document;
      EXPECT_NE(manifest.error().text().find(c.error), std::string::npos) << manifest.error().text();
    }
  }
}

}  // namespace
}  // namespace offload_app::update
