/*
 * Builds the pretend computer that the volume queries see through env. The constructor sets up the
 * system disk and the callbacks, mount() collects table lines in memory, and write_table() puts
 * them where env.proc points. Queries therefore see mounts only after write_table().
 */
#include "volume_fixture.h"

#include "platform/net/own_addresses.h"

namespace offload_core::volume::testing {

namespace fs = std::filesystem;

namespace {
// mountinfo separates fields by spaces, so a space inside a path is written as octal \040. Other
// characters pass unchanged.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == ' ' ? std::string("\\040") : std::string(1, c);
  return out;
}
}  // namespace

FakeSystem::FakeSystem() : sys(dir / "sys") {
  root = fs::canonical(dir.path());
  fs::create_directories(dir / "dev");
  fs::create_directories(dir / "udev");
  env.proc = dir / "proc";
  env.sys = dir / "sys";
  env.udev_data = dir / "udev";
  env.dev = dir / "dev";
  // The callbacks read the members when called, so a test may change hosts or names later. They
  // capture this, so the object must stay where it was built.
  env.resolve_host = [this](std::string_view host) {
    auto it = hosts.find(std::string(host));
    if (it != hosts.end()) return it->second;
    auto numeric = velk::platform::plain_address(host);
    return numeric ? std::vector<std::string>{*numeric} : std::vector<std::string>{};
  };
  env.own_addresses = [this] { return own_addresses; };
  env.own_host_name = [this] { return std::optional<std::string>(host_name); };
  // The system disk, so every path outside the fake mounts has a home.
  sys.add_disk("vda", {254, 0});
  lines_ = "1000 1 254:0 / / rw - ext4 /dev/vda rw\n";
}

fs::path FakeSystem::mount(const std::string& name, const std::string& dev, const std::string& type,
                           const std::string& source, const std::string& super_options) {
  fs::path point = root / "mnt" / name;
  fs::create_directories(point);
  // Each line names parent 1000, the root entry, even for a nested mount.
  lines_ += std::to_string(next_id_++) + " 1000 " + dev + " / " + escaped(point.string()) +
            " rw,relatime shared:7 - " + type + " " + escaped(source) + " " + super_options + "\n";
  return point;
}

void FakeSystem::write_table() { velk::test::write_file(dir / "proc" / "self" / "mountinfo", lines_); }

}  // namespace offload_core::volume::testing
