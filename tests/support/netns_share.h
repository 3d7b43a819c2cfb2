// A real network share for tests that need a second, separate drive: an
// SFTP server (sshd) started in a network namespace of the test's own,
// reached over a veth pair with addresses of its own, and mounted with
// sshfs. The served folder, the host key, the client key and the server's
// configuration (that one client key, SFTP only) are in the test's scratch
// folder. Everything the machine sees (the namespace, the veth pair, their
// addresses) is named after the process id and a sequence number, and going
// away unmounts the shares, stops the servers and removes the namespace,
// whatever the test did. Needs root, ip, nsenter, sshd, ssh-keygen and
// sshfs; skip_reason() says why the share could not be made.
//
// The same server can be reached as a share of this computer too (through
// its loopback address, or an address of this computer's own), which must
// never count as a drive of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velk::test {

class NetnsShare {
 public:
  // Sets up the namespace and starts its server; files go under `scratch`.
  explicit NetnsShare(const std::filesystem::path& scratch);
  ~NetnsShare();
  NetnsShare(const NetnsShare&) = delete;
  NetnsShare& operator=(const NetnsShare&) = delete;

  // Why the share cannot be had here; empty when it can.
  const std::string& skip_reason() const { return reason_; }

  // The folder the server shares: what is copied to the share lands here.
  const std::filesystem::path& served_folder() const { return served_; }

  enum class Reach {
    OtherMachine,      // the server's address in its namespace
    Loopback,          // 127.0.0.1, from inside the namespace
    ThisComputersAddress,  // this computer's end of the veth pair
  };

  // Mounts the served folder at `at` (created) with sshfs, reached as
  // `reach` says; empty on success, else why it could not be done.
  std::string mount(const std::filesystem::path& at, Reach reach = Reach::OtherMachine);

  const std::string& server_address() const { return server_address_; }
  const std::string& host_address() const { return host_address_; }

 private:
  std::string start_server(const std::string& name, const std::string& netns_prefix,
                           const std::vector<std::string>& listen);

  std::filesystem::path dir_;
  std::filesystem::path served_;
  std::string netns_;
  std::string host_veth_;
  std::string host_address_;
  std::string server_address_;
  std::string reason_;
  bool netns_made_ = false;
  bool host_server_started_ = false;
  std::vector<std::filesystem::path> pid_files_;
  std::vector<std::filesystem::path> mounts_;
};

}  // namespace velk::test
