// The page files packed into the program: every file of ui/ (its area
// folders too, its tests left out), the fonts and icons from npm, each
// served with a type the web view accepts, and the page's content policy
// allowing exactly its inline script.
#include "shell/page_assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace velk::shell {
namespace {

std::string served(std::string_view key) {
  const PageAsset* asset = find_page_asset(key);
  if (!asset) return "";
  auto bytes = unpack(*asset);
  return bytes.ok() ? *bytes : "";
}

TEST(PageAssets, PacksTheAreaModulesAndVendoredFilesButNotTheTests) {
  for (const char* key : {"/index.html", "/app.js", "/app.css", "/bridge.js", "/dialogs/modal.js",
                          "/dialogs/dialogs.css", "/style/tokens.css", "/assets/fonts/plex-sans-400.woff2",
                          "/assets/fonts/plex-mono-500.woff2", "/assets/fonts/LICENSE-IBM-Plex.txt",
                          "/assets/icons/settings.svg", "/assets/icons/LICENSE-lucide.txt"})
    EXPECT_NE(find_page_asset(key), nullptr) << key;
  for (const char* key : {"/actions.test.mjs", "/dialogs/dialogs.dom.test.mjs", "/../package.json"})
    EXPECT_EQ(find_page_asset(key), nullptr) << key;
  EXPECT_EQ(served("/assets/fonts/plex-sans-400.woff2").substr(0, 4), "wOF2");
  EXPECT_NE(served("/assets/fonts/LICENSE-IBM-Plex.txt").find("SIL Open Font License"), std::string::npos);
}

TEST(PageAssets, ContentTypesForEveryKindOfPageFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/dialogs/modal.js", "text/javascript; charset=utf-8"},
      {"/x.mjs", "text/javascript; charset=utf-8"}, {"/app.css", "text/css; charset=utf-8"},
      {"/a/b.woff2", "font/woff2"},                 {"/assets/icons/plus.svg", "image/svg+xml"},
      {"/LICENSE.txt", "text/plain; charset=utf-8"}, {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PageAssets, ThePolicyAllowsExactlyThePagesInlineScript) {
  ASSERT_GE(sodium_init(), 0);
  std::string html = served("/index.html");
  // The page's one inline script: the theme script before the stylesheet.
  auto open = html.find("<script>");
  ASSERT_NE(open, std::string::npos);
  auto close = html.find("</script>", open);
  std::string script = html.substr(open + 8, close - open - 8);
  EXPECT_EQ(html.find("<script>", close), std::string::npos) << "a second inline script";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

  std::string policy = content_security_policy(*find_page_asset("/index.html"));
  EXPECT_NE(policy.find("script-src 'self' 'sha256-" + std::string(b64) + "';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self';"), std::string::npos);
}

}  // namespace
}  // namespace velk::shell
