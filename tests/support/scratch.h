// Test scratch folders on a real disk (not tmpfs), and the test data.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velk::test {

// A fresh, empty folder for one test, removed when the object goes away.
// It lies under VELK_TEST_TMP (the build tree, on the work disk) so that
// page-cache and O_DIRECT behaviour is that of a real file system.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The test data folder (tests/data of the checkout, or VELK_FIXTURES).
std::filesystem::path fixtures_dir();

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

// Runs a shell command line for test set-up (never used by the program itself);
// returns its exit status and fills out with standard output.
int run_shell(const std::string& command, std::string* out = nullptr);

}  // namespace velk::test
