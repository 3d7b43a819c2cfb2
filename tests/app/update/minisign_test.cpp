// Reading and checking minisign keys and signatures: what the real signing
// tool writes is accepted, and malformed texts are refused.
#include <gtest/gtest.h>

#include <string>

#include "app/update/minisign.h"
#include "app/update_release.h"
#include "support/scratch.h"

namespace offload_app::update::minisign {
namespace {

// For the 200000-byte release below the pieces are 66666 and 133334 bytes. An input under three
// bytes gives an empty first piece, which the hasher has to take as well.
FileHash hash_of(std::string_view bytes) {
  FileHasher hasher;
  // In two pieces, as a download arrives.
  hasher.update(bytes.substr(0, bytes.size() / 3));
  hasher.update(bytes.substr(bytes.size() / 3));
  return hasher.finish();
}

// Guards against reading our own mistakes back: the maker signs with the
// minisign tool, whose files must verify here as they are.
TEST(Minisign, FilesOfTheSigningToolVerify) {
  if (velk::test::run_shell("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  velk::test::ScratchDir dir;
  const std::string release(200000, 'v');
  velk::test::write_file(dir / "velk.br", release);
  // The pair is made first because signing reads key.sec, and -W leaves the secret key without a
  // password, so no prompt can stall the test. The && chain stops at the first failure, which the
  // assertion below then reports.
  const std::string sign = "cd '" + dir.path().string() +
                           "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1"
                           " && minisign -S -s key.sec -m velk.br -t 'timestamp:1 version:1.2.3' >/dev/null 2>&1";
  ASSERT_EQ(velk::test::run_shell(sign), 0);

  const std::string key_file = velk::test::read_file(dir / "key.pub");
  // The setting is the base64 of the whole key file, comment line included, not the key line
  // alone.
  auto key = read_public_key_setting(velk::test::base64(key_file));
  ASSERT_TRUE(key.ok()) << key.error().text();
  auto signature = read_signature(velk::test::read_file(dir / "velk.br.minisig"));
  ASSERT_TRUE(signature.ok()) << signature.error().text();
  EXPECT_TRUE(verify_trusted_comment(*signature, *key).ok());
  EXPECT_EQ(trusted_comment_value(signature->trusted_comment, "version"), "1.2.3");
  EXPECT_TRUE(verify_file_hash(*signature, *key, hash_of(release)).ok());
  // One byte more changes the hash, so the same signature and key must now fail.
  EXPECT_FALSE(verify_file_hash(*signature, *key, hash_of(release + "x")).ok());
}

TEST(Minisign, MalformedTextsAreRefused) {
  const velk::test::SigningKey key = velk::test::SigningKey::generate();
  const std::string key_file = key.public_key_file();
  const std::string good = key.sign("file", "version:1.0.0");
  // After the insert the newline sits at at + 1, so adding 2 moves past it and no newline is found
  // twice: in "a\nb\n" the first is found at 1 and the next at 4.
  auto crlf = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    return text;
  };
  EXPECT_TRUE(read_public_key_file(crlf(key_file)).ok());
  EXPECT_TRUE(read_signature(crlf(good)).ok());

  const std::string key_line = key_file.substr(key_file.find('\n') + 1);
  // In turn: no comment line, a key short of four base64 characters (three bytes), two key lines,
  // and no key at all.
  for (const std::string& bad_key : {key_line, "untrusted comment: x\n" + key_line.substr(4),
                                     "untrusted comment: x\n" + key_line + key_line, std::string("untrusted comment: x\n")}) {
    EXPECT_FALSE(read_public_key_file(bad_key).ok()) << bad_key;
  }
  EXPECT_FALSE(read_public_key_setting("not base64!").ok());

  const std::size_t second = good.find('\n') + 1;
  // In turn: the first line missing, a character outside the base64 alphabet, the second comment
  // renamed, and an empty text. rfind is needed because "untrusted" in the first line contains
  // "trusted" too.
  for (const std::string& bad_signature :
       {good.substr(second), good.substr(0, second) + "!" + good.substr(second + 1),
        good.substr(0, good.rfind("trusted")) + "untrusted" + good.substr(good.rfind("trusted") + 7), std::string()}) {
    EXPECT_FALSE(read_signature(bad_signature).ok()) << bad_signature;
  }
}

// A value counts only when its name starts a piece set off by a space or tab. A missing, empty or
// repeated value reads as "", even when both copies agree.
TEST(Minisign, TrustedCommentValues) {
  struct Case {
    const char* comment;
    const char* version;
  } cases[] = {
      {"version:1.2.3", "1.2.3"},
      {"timestamp:1\tfile:velk.br\tversion:1.2.3", "1.2.3"},
      {"timestamp:1 version:1.2.3 file:x", "1.2.3"},
      {"myversion:1.2.3", ""},
      {"version:", ""},
      {"version:1.2.3 version:1.2.3", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted_comment_value(c.comment, "version"), c.version) << c.comment;
}

}  // namespace
}  // namespace offload_app::update::minisign
