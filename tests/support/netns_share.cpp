/*
 * Builds an SFTP share served from a network namespace of its own and mounts it with sshfs, so
 * that one machine can act as both client and server. The constructor makes keys, the namespace, a
 * veth pair and an sshd inside, and stops at the first failure with the cause in reason_. mount()
 * returns that cause or mounts the share by one of three routes, starting a second sshd outside
 * the namespace when a route first needs it. Mounts, pid files and the namespace are noted as they
 * come into being, and the destructor undoes what was noted.
 */
#include "support/netns_share.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "support/scratch.h"

namespace velk::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshfs = "/usr/bin/sshfs";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kIp = "/usr/sbin/ip";

// Makes one shell word. Inside single quotes only the quote itself is special, so it is written as
// a closed string, an escaped quote and a reopened string: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
std::string quoted(const fs::path& p) { return quoted(p.string()); }

// Runs a set-up command; empty on success, else the command's own words.
std::string step(const std::string& command) {
  std::string out;
  if (run_shell(command + " 2>&1", &out) == 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Callers take an empty result as success, so a command that failed without a word still needs a
  // text.
  return out.empty() ? "'" + command + "' failed" : out;
}

// A private /30 of 10.0.0.0/8 for this process and sequence number: this
// computer's end is .1, the server's .2.
std::pair<std::string, std::string> addresses_for(unsigned pid, unsigned seq) {
  const unsigned index = ((pid & 0x7FFFFu) << 3) | (seq & 7u);
  const unsigned base = (10u << 24) | (index << 2);
  auto text = [](unsigned a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
  };
  return {text(base + 1), text(base + 2)};
}

std::string missing_tool() {
  const std::pair<const char*, const char*> tools[] = {{kSshd, "openssh-server"},
                                                       {kSshfs, "sshfs"},
                                                       {kKeygen, "openssh-client"},
                                                       {kNsenter, "util-linux"},
                                                       {kIp, "iproute2"}};
  for (const auto& [tool, package] : tools)
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing (Debian package " + package + ")";
  return {};
}

// Signal 0 delivers nothing and only checks that the process can be signalled.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

NetnsShare::NetnsShare(const fs::path& scratch) {
  // Together with the process id this keeps the names of namespaces and interfaces apart, also
  // between shares made on different threads.
  static std::atomic<unsigned> sequence{0};
  const unsigned seq = sequence++;
  const unsigned pid = static_cast<unsigned>(::getpid());
  if (::geteuid() != 0) {
    reason_ = "a network namespace and a share need root";
    return;
  }
  if (reason_ = missing_tool(); !reason_.empty()) return;
  dir_ = scratch / ("netns-share-" + std::to_string(seq));
  served_ = dir_ / "served";
  fs::create_directories(served_);
  std::error_code ec;
  fs::create_directories("/run/sshd", ec);  // sshd's own privilege-separation folder

  // ssh-keygen puts the public half beside each key with .pub added; both halves are used below,
  // the host's for known_hosts and the client's for authorized_keys.
  for (const char* key : {"host_key", "client_key"}) {
    if (auto why = step(std::string(kKeygen) + " -q -t ed25519 -N '' -f " + quoted(dir_ / key)); !why.empty()) {
      reason_ = "ssh-keygen could not make a key: " + why;
      return;
    }
  }
  // Only this key, and only for SFTP.
  write_file(dir_ / "authorized_keys", "restrict " + read_file(dir_ / "client_key.pub"));

  netns_ = "velk-" + std::to_string(pid) + "-" + std::to_string(seq);
  // Linux allows 15 characters in an interface name, hence the short form: vk4194304s0h, with a
  // seven-digit process id, takes 12.
  host_veth_ = "vk" + std::to_string(pid) + "s" + std::to_string(seq) + "h";
  const std::string server_veth = "vk" + std::to_string(pid) + "s" + std::to_string(seq) + "n";
  std::tie(host_address_, server_address_) = addresses_for(pid, seq);
  // A namespace of this name is left from a process that had this id before.
  run_shell(std::string(kIp) + " netns del " + netns_ + " 2>/dev/null; " + kIp + " link del " + host_veth_ +
            " 2>/dev/null");
  if (auto why = step(std::string(kIp) + " netns add " + netns_); !why.empty()) {
    reason_ = "a network namespace cannot be created here: " + why;
    return;
  }
  // Set before the network is configured, so that a failure in the next step still has the
  // namespace deleted by the destructor.
  netns_made_ = true;
  const std::string ip = kIp;
  const std::string in_ns = ip + " -n " + netns_;
  // The order matters: the peer has to be moved into the namespace before it can be given an
  // address there. A new namespace starts with its loopback interface down, and the Loopback route
  // needs it up.
  if (auto why = step(ip + " link add " + host_veth_ + " type veth peer name " + server_veth + " && " + ip +
                      " link set " + server_veth + " netns " + netns_ + " && " + ip + " addr add " + host_address_ +
                      "/30 dev " + host_veth_ + " && " + ip + " link set " + host_veth_ + " up && " + in_ns +
                      " addr add " + server_address_ + "/30 dev " + server_veth + " && " + in_ns + " link set " +
                      server_veth + " up && " + in_ns + " link set lo up");
      !why.empty()) {
    reason_ = "the namespace's network could not be set up: " + why;
    return;
  }
  const std::string host_key = read_file(dir_ / "host_key.pub");
  // One host key is listed under every address a mount may use, because strict checking refuses a
  // host that is not listed. No newline is added between entries; each relies on the one that ends
  // the public key's text.
  write_file(dir_ / "known_hosts",
             server_address_ + " " + host_key + "127.0.0.1 " + host_key + host_address_ + " " + host_key);
  // An empty result leaves reason_ empty, which is what lets mount() go ahead.
  reason_ = start_server("netns", ip + " netns exec " + netns_ + " ", {server_address_, "127.0.0.1"});
}

std::string NetnsShare::start_server(const std::string& name, const std::string& prefix,
                                     const std::vector<std::string>& listen) {
  // The name keeps the files of the namespace's server and of the one outside apart in the same
  // folder.
  const fs::path config = dir_ / ("sshd-" + name + ".conf");
  const fs::path pid_file = dir_ / ("sshd-" + name + ".pid");
  const fs::path log = dir_ / ("sshd-" + name + ".log");
  std::string text;
  for (const auto& address : listen) text += "ListenAddress " + address + ":22\n";
  // StrictModes is off because sshd would otherwise check the owner and mode of the key file and
  // the folders above it, which depend on where the scratch folder lies. ForceCommand gives every
  // login the built-in SFTP server, whatever command the client asks for.
  text += "HostKey " + (dir_ / "host_key").string() + "\n" +
          "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n" +
          "PidFile " + pid_file.string() + "\n" +
          "PermitRootLogin prohibit-password\n"
          "AuthenticationMethods publickey\n"
          "PasswordAuthentication no\n"
          "KbdInteractiveAuthentication no\n"
          "UsePAM no\n"
          "StrictModes no\n"
          "AllowTcpForwarding no\n"
          "X11Forwarding no\n"
          "ForceCommand internal-sftp\n"
          "Subsystem sftp internal-sftp\n";
  write_file(config, text);
  // Without -D sshd puts itself in the background, so this command returns while the server runs
  // on. Later messages go to the log, which is quoted if it does not come up.
  if (auto why = step(prefix + kSshd + " -f " + quoted(config) + " -E " + quoted(log)); !why.empty())
    return "the SFTP server could not start: " + why;
  // sshd writes its pid once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!fs::exists(pid_file)) return "the SFTP server did not start listening: " + read_file(log);
  // Noted only once the file exists, since the destructor reads the process id from it.
  pid_files_.push_back(pid_file);
  return {};
}

std::string NetnsShare::mount(const fs::path& at, Reach reach) {
  if (!reason_.empty()) return reason_;
  std::string prefix;
  // The default route crosses the veth pair from this computer to the server's end.
  std::string address = server_address_;
  if (reach == Reach::Loopback) {
    // sshfs and its connection live in the namespace; the mount is this computer's.
    prefix = std::string(kNsenter) + " --net=/run/netns/" + netns_ + " ";
    address = "127.0.0.1";
  } else if (reach == Reach::ThisComputersAddress) {
    // Started on first use and kept for later mounts. The flag is set only after success, so a
    // failed start is tried again by the next call.
    if (!host_server_started_) {
      if (auto why = start_server("host", "", {host_address_}); !why.empty()) return why;
      host_server_started_ = true;
    }
    address = host_address_;
  }
  fs::create_directories(at);
  // The options leave nothing to the user's own set-up: only this key is offered, only this
  // known_hosts file is consulted, and BatchMode makes ssh fail instead of prompting, which would
  // hang a test. The -F /dev/null below shuts out the user's ssh configuration.
  const std::string options = "IdentityFile=" + (dir_ / "client_key").string() +
                              ",IdentitiesOnly=yes,UserKnownHostsFile=" + (dir_ / "known_hosts").string() +
                              ",StrictHostKeyChecking=yes,BatchMode=yes,ConnectTimeout=10";
  if (auto why = step(prefix + kSshfs + " -F /dev/null -o " + quoted(options) + " " +
                      quoted("root@" + address + ":" + served_.string()) + " " + quoted(at));
      !why.empty())
    return "sshfs could not mount the share: " + why;
  // Only mounts that succeeded are listed, so the destructor leaves other folders alone.
  mounts_.push_back(at);
  return {};
}

NetnsShare::~NetnsShare() {
  // Mounts go first, while their servers still run, and newest first so that one placed inside
  // another is detached before it. The lazy umount detaches even a busy mount.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) run_shell("umount -l " + quoted(*it) + " 2>/dev/null");
  for (const auto& pid_file : pid_files_) {
    const pid_t pid = static_cast<pid_t>(std::atol(read_file(pid_file).c_str()));
    // An empty or unreadable pid file gives 0, and kill() with 0 would signal this program's own
    // process group, hence the lower bound.
    if (pid <= 1 || ::kill(pid, SIGTERM) != 0) continue;
    // Waits at most 100 times 20 ms, about two seconds, for each server to end.
    for (int i = 0; i < 100 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (netns_made_) {
    // Deleting one end of a veth pair removes the other too. The servers are stopped before this,
    // as a process still running in a namespace keeps it alive after its name is gone.
    run_shell(std::string(kIp) + " link del " + host_veth_ + " 2>/dev/null");
    run_shell(std::string(kIp) + " netns del " + netns_ + " 2>/dev/null");
  }
}

}  // namespace velk::test
