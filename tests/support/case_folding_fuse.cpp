#define FUSE_USE_VERSION 31
#include "support/case_folding_fuse.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>

namespace velk::test {
namespace {

namespace fs = std::filesystem;

const fs::path& backing_root() {
  return static_cast<const CaseFoldingFuse*>(fuse_get_context()->private_data)->backing();
}

bool same_but_for_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The backing path of a path of the mount: each name as the backing folder
// holds it in whatever letter case, or as given when it holds none (a name
// about to be made).
fs::path on_backing(const char* path) {
  fs::path out = backing_root();
  for (const auto& part : fs::path(path).relative_path()) {
    std::string name = part.string();
    struct stat st {};
    if (::lstat((out / name).c_str(), &st) != 0) {
      if (DIR* dir = ::opendir(out.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
          if (same_but_for_case(entry->d_name, name)) {
            name = entry->d_name;
            break;
          }
        }
        ::closedir(dir);
      }
    }
    out /= name;
  }
  return out;
}

// 0, or the negated errno of a call that failed (it returned -1).
int outcome(int rc) { return rc < 0 ? -errno : 0; }

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  return outcome(::lstat(on_backing(path).c_str(), st));
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(on_backing(path).c_str());
  if (!dir) return -errno;
  while (const dirent* entry = ::readdir(dir))
    fill(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(dir);
  return 0;
}

int do_mkdir(const char* path, mode_t mode) { return outcome(::mkdir(on_backing(path).c_str(), mode)); }
int do_unlink(const char* path) { return outcome(::unlink(on_backing(path).c_str())); }
int do_rmdir(const char* path) { return outcome(::rmdir(on_backing(path).c_str())); }

// Renaming onto a name held in another letter case replaces that file and
// keeps its name, as a drive that folds case does.
int do_rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return outcome(::rename(on_backing(from).c_str(), on_backing(to).c_str()));
}

int do_chmod(const char* path, mode_t mode, fuse_file_info*) {
  return outcome(::chmod(on_backing(path).c_str(), mode));
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  return outcome(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(on_backing(path).c_str(), size));
}

int do_utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  return outcome(fi ? ::futimens(static_cast<int>(fi->fh), times)
                    : ::utimensat(AT_FDCWD, on_backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// The backing files are read and written through the page cache whatever
// the caller asked: FUSE hands over buffers that need not be aligned.
int open_backing(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  const int fd = ::open(on_backing(path).c_str(), (flags & ~O_DIRECT) | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}
int do_open(const char* path, fuse_file_info* fi) { return open_backing(path, fi->flags, 0, fi); }
int do_create(const char* path, mode_t mode, fuse_file_info* fi) { return open_backing(path, fi->flags, mode, fi); }

int do_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int do_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int do_fsync(const char*, int data_only, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return outcome(data_only ? ::fdatasync(fd) : ::fsync(fd));
}

int do_release(const char*, fuse_file_info* fi) { return outcome(::close(static_cast<int>(fi->fh))); }

int do_statfs(const char*, struct statvfs* st) { return outcome(::statvfs(backing_root().c_str(), st)); }

// Nothing is cached by the kernel, so every name is looked up here; a file
// removed while open is removed, not hidden under another name.
void* do_init(fuse_conn_info*, fuse_config* config) {
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  config->hard_remove = 1;
  config->use_ino = 0;
  return fuse_get_context()->private_data;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.mkdir = do_mkdir;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.rename = do_rename;
  ops.chmod = do_chmod;
  ops.truncate = do_truncate;
  ops.utimens = do_utimens;
  ops.open = do_open;
  ops.create = do_create;
  ops.read = do_read;
  ops.write = do_write;
  ops.fsync = do_fsync;
  ops.release = do_release;
  ops.statfs = do_statfs;
  ops.init = do_init;
  return ops;
}

}  // namespace

CaseFoldingFuse::CaseFoldingFuse(fs::path backing, fs::path mount_point)
    : backing_(std::move(backing)), mount_point_(std::move(mount_point)) {
  std::error_code ec;
  fs::create_directories(mount_point_, ec);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = std::string("/dev/fuse cannot be used: ") + std::strerror(errno);
    return;
  }
  // A name of its own, so a test that lists the machine's drives can tell it.
  const std::string options = "fsname=velk-casefold-" + std::to_string(::getpid()) + ",subtype=velkcasefold";
  const char* argv[] = {"velk-case-folding", "-o", options.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  static const fuse_operations ops = operations();
  fuse_ = fuse_new(&args, &ops, sizeof ops, this);
  if (!fuse_) {
    reason_ = "the FUSE library could not set up a file system";
    return;
  }
  if (fuse_mount(fuse_, mount_point_.c_str()) != 0) {
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    reason_ = "a FUSE file system cannot be mounted here (needs root and /dev/fuse)";
    return;
  }
  loop_ = std::thread([this] {
    fuse_loop_mt(fuse_, 0);
    loop_ended_ = true;
  });
  // Asked once the loop serves the mount, which answers nothing before.
  struct stat st {};
  if (::stat(mount_point_.c_str(), &st) == 0) device_ = st.st_dev;
}

CaseFoldingFuse::~CaseFoldingFuse() {
  if (!fuse_) return;
  fuse_exit(fuse_);
  fuse_unmount(fuse_);  // detached: the loop ends once nothing uses the mount
  for (int i = 0; i < 500 && !loop_ended_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!loop_ended_ && device_ != 0) {
    // Something still holds the mount: the connection is cut, which ends the loop.
    std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(minor(device_)) + "/abort");
    abort << "1";
  }
  if (loop_.joinable()) loop_.join();
  fuse_destroy(fuse_);
  std::error_code ec;
  fs::remove(mount_point_, ec);
}

}  // namespace velk::test
