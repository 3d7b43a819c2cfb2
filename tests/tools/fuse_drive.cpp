// velk-fuse-drive: a drive for tests that can be told to stop answering.
//
//   velk-fuse-drive BACKING MOUNT-POINT TYPE SOURCE
//
// Serves the folder BACKING at MOUNT-POINT as a FUSE file system whose type
// in the mount table is TYPE ("fuse" for a local drive, "fuse.sshfs" for a
// network share) and whose source is SOURCE, passing every call through to
// BACKING. Nothing is cached by the kernel, so every call reaches this
// server, which can hold it: a call held here waits inside the kernel, as on
// a card reader or a share that stopped answering.
//
// Commands, one per line on standard input, each answered with one line on
// standard output ("ready" or "error: ..." comes first, once mounted):
//   hang OP PATH   calls OP on PATH wait until released ("ok"). OP is one of
//                  getattr open read write create fsync readdir mkdir rename
//                  unlink statfs any; PATH is relative to the mount ("" the
//                  root, "*" every path, "*/NAME" every path ending in NAME).
//   waiting        how many calls are held now ("<n>").
//   release        every rule goes and held calls go on ("ok").
//   fail           held and later calls fail with ENOTCONN, as on a drive
//                  whose connection broke ("ok").
// A held call whose caller is killed fails with EINTR.
// At the end of standard input every held call fails, the mount is detached
// and the program ends.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rule {
  std::string op;
  std::string path;
};

// Which calls are held, and the calls held now.
class Holds {
 public:
  // Waits while a rule holds (op, path); returns 0 to go on, or the error
  // to fail with.
  int pass(const char* op, const char* fuse_path) {
    std::string path = fuse_path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::unique_lock lock(mutex_);
    if (failing_) return ENOTCONN;
    if (!held(op, path)) return 0;
    ++waiting_;
    // A caller that is killed is let go (EINTR): the kernel waits for the
    // answer to a call it has handed over, so a process with a thread held
    // here could not end otherwise.
    bool interrupted = false;
    while (!failing_ && held(op, path) && !(interrupted = fuse_interrupted() != 0))
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    --waiting_;
    if (failing_) return ENOTCONN;
    return interrupted ? EINTR : 0;
  }

  void hang(std::string op, std::string path) {
    std::lock_guard lock(mutex_);
    rules_.push_back({std::move(op), std::move(path)});
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    changed_.notify_all();
  }
  void fail() {
    std::lock_guard lock(mutex_);
    failing_ = true;
    changed_.notify_all();
  }

 private:
  static bool matches(const std::string& rule, const std::string& path) {
    if (rule == "*") return true;
    if (rule.rfind("*/", 0) == 0) {
      const std::string name = rule.substr(2);
      return path == name || (path.size() > name.size() && path.ends_with("/" + name));
    }
    return rule == path;
  }
  bool held(const char* op, const std::string& path) const {
    for (const auto& r : rules_)
      if ((r.op == "any" || r.op == op) && matches(r.path, path)) return true;
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Rule> rules_;
  int waiting_ = 0;
  bool failing_ = false;
};

Holds holds;
std::string backing;

std::string real(const char* path) { return backing + path; }

int err(int rc) { return rc < 0 ? -errno : rc; }

#define HOLD(op, path)                      \
  do {                                      \
    if (int e = holds.pass(op, path)) return -e; \
  } while (0)

void* fs_init(fuse_conn_info*, fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->hard_remove = 1;
  return nullptr;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  HOLD("getattr", path);
  if (fi) return err(::fstat(static_cast<int>(fi->fh), st));
  return err(::lstat(real(path).c_str(), st));
}

int fs_access(const char* path, int mask) {
  HOLD("getattr", path);
  return err(::access(real(path).c_str(), mask));
}

int fs_readlink(const char* path, char* buf, size_t size) {
  HOLD("getattr", path);
  const ssize_t n = ::readlink(real(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int fs_opendir(const char* path, fuse_file_info* fi) {
  HOLD("readdir", path);
  DIR* d = ::opendir(real(path).c_str());
  if (!d) return -errno;
  fi->fh = reinterpret_cast<std::uint64_t>(d);
  return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  HOLD("readdir", path);
  DIR* d = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

int fs_releasedir(const char*, fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int fs_mknod(const char* path, mode_t mode, dev_t rdev) {
  HOLD("create", path);
  return err(::mknod(real(path).c_str(), mode, rdev));
}

int fs_mkdir(const char* path, mode_t mode) {
  HOLD("mkdir", path);
  return err(::mkdir(real(path).c_str(), mode));
}

int fs_unlink(const char* path) {
  HOLD("unlink", path);
  return err(::unlink(real(path).c_str()));
}

int fs_rmdir(const char* path) {
  HOLD("unlink", path);
  return err(::rmdir(real(path).c_str()));
}

int fs_symlink(const char* target, const char* path) {
  HOLD("create", path);
  return err(::symlink(target, real(path).c_str()));
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  HOLD("rename", from);
  HOLD("rename", to);
  return err(static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(),
                                        flags)));
}

int fs_link(const char* from, const char* to) {
  HOLD("create", to);
  return err(::link(real(from).c_str(), real(to).c_str()));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info*) {
  HOLD("getattr", path);
  return err(::chmod(real(path).c_str(), mode));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  HOLD("getattr", path);
  return err(::lchown(real(path).c_str(), uid, gid));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  HOLD("write", path);
  if (fi) return err(::ftruncate(static_cast<int>(fi->fh), size));
  return err(::truncate(real(path).c_str(), size));
}

int fs_utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
  HOLD("getattr", path);
  if (fi) return err(::futimens(static_cast<int>(fi->fh), tv));
  return err(::utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  HOLD("create", path);
  const int fd = ::open(real(path).c_str(), fi->flags & ~O_DIRECT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  HOLD("open", path);
  const int fd = ::open(real(path).c_str(), fi->flags & ~O_DIRECT);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int fs_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  HOLD("read", path);
  return err(static_cast<int>(::pread(static_cast<int>(fi->fh), buf, size, offset)));
}

int fs_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  HOLD("write", path);
  return err(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buf, size, offset)));
}

int fs_statfs(const char* path, struct statvfs* st) {
  HOLD("statfs", path);
  return err(::statvfs(real(path).c_str(), st));
}

int fs_flush(const char*, fuse_file_info*) { return 0; }

int fs_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int fs_fsync(const char* path, int data_only, fuse_file_info* fi) {
  HOLD("fsync", path);
  const int fd = static_cast<int>(fi->fh);
  return err(data_only ? ::fdatasync(fd) : ::fsync(fd));
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.access = fs_access;
  ops.readlink = fs_readlink;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.mknod = fs_mknod;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.symlink = fs_symlink;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.truncate = fs_truncate;
  ops.utimens = fs_utimens;
  ops.create = fs_create;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.statfs = fs_statfs;
  ops.flush = fs_flush;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  return ops;
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: velk-fuse-drive BACKING MOUNT-POINT TYPE SOURCE\n";
    return 2;
  }
  backing = argv[1];
  const std::string mount_point = argv[2];
  const std::string type = argv[3];
  std::string options = "fsname=" + std::string(argv[4]) + ",dev,suid";
  if (type.rfind("fuse.", 0) == 0) options += ",subtype=" + type.substr(5);
  else if (type != "fuse") {
    say("error: the type must be fuse or fuse.<name>");
    return 2;
  }

  std::vector<std::string> arg_text = {"velk-fuse-drive", "-o", options};
  std::vector<char*> args;
  for (auto& a : arg_text) args.push_back(a.data());
  fuse_args fa = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
  const fuse_operations ops = operations();
  fuse* f = fuse_new(&fa, &ops, sizeof ops, nullptr);
  if (!f) {
    say("error: the FUSE file system could not be made");
    return 1;
  }
  if (fuse_mount(f, mount_point.c_str()) != 0) {
    say(std::string("error: a FUSE file system cannot be mounted here (needs root and /dev/fuse)"));
    return 1;
  }
  say("ready");

  // Commands on a thread of their own; the file system is served here.
  std::thread([mount_point] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("hang ", 0) == 0) {
        const std::string rest = line.substr(5);
        const auto space = rest.find(' ');
        holds.hang(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
        say("ok");
      } else if (line == "waiting") {
        say(std::to_string(holds.waiting()));
      } else if (line == "release") {
        holds.release();
        say("ok");
      } else if (line == "fail") {
        holds.fail();
        say("ok");
      } else {
        say("error: unknown command");
      }
    }
    // The test is gone: nothing may wait on this drive any more. Ending the
    // process closes the connection, which fails whatever is still in it.
    holds.fail();
    ::umount2(mount_point.c_str(), MNT_DETACH);
    std::_Exit(0);
  }).detach();

  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 1000);
  fuse_loop_mt(f, config);
  return 0;
}
