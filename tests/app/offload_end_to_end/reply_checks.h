// What the end-to-end tests look for in a run_offload reply, and a tmpfs
// they mount for one test.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velk::test {

// True when one of the reply's warnings holds `part`.
inline bool has_warning(const nlohmann::json& reply, std::string_view part) {
  for (const auto& w : reply["warnings"])
    if (w.get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

// A path as the run's sentences quote it.
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The status word of every destination of a reply, in order.
inline std::vector<std::string> statuses(const nlohmann::json& reply) {
  std::vector<std::string> out;
  for (const auto& d : reply["destinations"]) out.push_back(d["status"]);
  return out;
}

// A tmpfs mounted for one test, unmounted when it goes away.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    if (::mount("velk-test", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace velk::test
