/*
 * Gives each test a folder of its own under a common root, plus helpers for files and shell
 * commands. The folder's name joins test, process id and a counter, so parallel processes and
 * several folders in one test do not collide.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velk::test {
namespace fs = std::filesystem;

namespace {
fs::path scratch_root() {
  const char* env = std::getenv("VELK_TEST_TMP");
  fs::path root = env && *env ? fs::path(env) : fs::temp_directory_path() / "velk-tests";
  fs::create_directories(root);
  return root;
}
}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Parameterized tests have slashes in their names, which would nest folders: All/Copy.Works/0 in
  // process 42 becomes All_Copy.Works_0-42-0 for the first folder.
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = scratch_root() / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // An earlier process with the same id may have left this folder behind.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // With an error code the removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path fixtures_dir() {
  const char* env = std::getenv("VELK_FIXTURES");
  return env && *env ? fs::path(env) : fs::path(VELK_FIXTURES_DEFAULT);
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int run_shell(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  std::size_t n;
  // Output is drained even when out is null, so the command cannot block on a full pipe; out is
  // appended to, not cleared.
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
    if (out) out->append(buf, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velk::test
