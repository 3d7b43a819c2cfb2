// A fake system for the volume queries: a mount table whose mount points are
// real folders of a scratch dir, a sysfs tree, a udev database and a resolver.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/volume/volume_env.h"
#include "support/fake_sysfs.h"
#include "support/scratch.h"

namespace offload_core::volume::testing {

class FakeSystem {
 public:
  FakeSystem();

  // Adds a mountinfo line for a folder <root>/mnt/<name> (created) and returns the folder.
  std::filesystem::path mount(const std::string& name, const std::string& dev,
                              const std::string& type, const std::string& source,
                              const std::string& super_options = "rw");
  // Writes the mount table as mounted so far.
  void write_table();

  velk::test::ScratchDir dir;
  velk::test::FakeSysfs sys;
  std::filesystem::path root;  // canonical scratch path
  std::map<std::string, std::vector<std::string>> hosts;  // a numeric name resolves to itself
  // This computer as the fake system shows it.
  std::vector<std::string> own_addresses = {"127.0.0.1", "::1", "192.0.2.2", "fd00::2", "fe80::fc:ff:fe00:1"};
  std::string host_name = "Edit-Bay";
  VolumeEnv env;

 private:
  std::string lines_;
  int next_id_ = 1001;
};

}  // namespace offload_core::volume::testing
