/*
 * Re-hashes the files a hash list names and sorts each entry into matched, mismatched or
 * unreadable. The list is read whole and parsed first, and an incomplete one ends the run before
 * any file of the copy is opened. Each name is then resolved to a regular file under the copy's
 * root, and hash_watched reads that file back. A problem with one entry is recorded in the report
 * and the loop goes on; only a failure of the list itself or a stop returns an error.
 */
#include "engine/reverify/archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/text.h"
#include "engine/offload/hash_watched.h"
#include "engine/offload/pause_gate.h"
#include "engine/reverify/manifest_entries.h"

namespace offload_core::reverify {
namespace {

namespace fs = std::filesystem;

// Phase number of a re-check, as the read-back reports it (not passed on).
constexpr std::uint8_t kCheckingPhase = 2;

velk::Error list_error(const fs::path& mhl_path, std::string_view why, velk::ErrorKind kind, int err = 0) {
  velk::Error e = velk::Error::make(kind, "the hash list '" + velk::path_text(mhl_path) + "' " + std::string(why));
  e.errno_value = err;
  return e;
}

// The hash list's text; a FIFO or device in its place is refused, not waited on.
velk::Result<std::string> read_hash_list(const fs::path& mhl_path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before fstat can
  // refuse it.
  const int fd = ::open(mhl_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may itself change errno.
    const int err = errno;
    return list_error(mhl_path, "could not be opened: " + velk::errno_text(err), velk::ErrorKind::Io, err);
  }
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0 || !S_ISREG(metadata.st_mode)) {
    ::close(fd);
    return list_error(mhl_path, "is not a file", velk::ErrorKind::InvalidInput);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data did; the read is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return list_error(mhl_path, "could not be read: " + velk::errno_text(err), velk::ErrorKind::Io, err);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a multi-byte character may be split between two reads of the
  // buffer.
  if (!velk::is_valid_utf8(text)) return list_error(mhl_path, "is not UTF-8 text", velk::ErrorKind::Other);
  return text;
}

// "/mnt/d/card/_verification/x.mhl" gives "/mnt/d/card". A relative "_verification/x.mhl" leaves
// nothing after two steps up, so the working folder "." is used.
fs::path default_root(const fs::path& mhl_path) {
  fs::path root = mhl_path.parent_path().parent_path();
  return root.empty() ? fs::path(".") : root;
}

// Compares whole components, not characters, so root "/a/b" does not accept "/a/bc/f". Links are
// not resolved here: both paths must already be canonical.
bool lies_inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == path.end() || *r != *p) return false;
  }
  // A path equal to the root has no component left and does not count as inside.
  return p != path.end();
}

// The file a hash-list name stands for, resolved, when it may be read: a
// regular file inside the copy's root reached by a relative name without
// "..". None for anything else, so a hash list cannot make the check read
// outside the copy or wait on a pipe or device.
std::optional<fs::path> file_to_check(const fs::path& canonical_root, const fs::path& root, const std::string& name) {
  // An embedded NUL would end the name early at the system call, so another file than the one
  // listed could be read.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  const fs::path rel(name);
  // Joining an absolute path with "/" discards the root on the left, so it has to be refused
  // before the join.
  if (rel.has_root_path()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  // canonical follows every link and fails for a missing file, so the containment test sees the
  // real location and a lost file ends up as unreadable.
  const fs::path resolved = fs::canonical(root / rel, ec);
  if (ec || !lies_inside(canonical_root, resolved)) return std::nullopt;
  struct stat metadata {};
  if (::stat(resolved.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
  return resolved;
}

}  // namespace

velk::Result<ReverifyReport> verify_against_mhl_progress(const fs::path& mhl_path, const std::optional<fs::path>& root,
                                                         const ArchiveProgress& progress,
                                                         const std::atomic<bool>& stop,
                                                         const offload::CopyOptions& options) {
  auto text = read_hash_list(mhl_path);
  if (!text.ok()) return text.error();
  const ManifestEntries list = parse_manifest(*text);
  if (!list.complete)
    return velk::Error::other("archive check incomplete - the hash list '" + velk::path_text(mhl_path) +
                              "' is cut short or damaged, so it may not name every file of this copy; no file was "
                              "checked and nothing was changed");

  const fs::path base = root.value_or(default_root(mhl_path));
  std::error_code ec;
  // With an empty canonical root every entry is reported unreadable instead of the run failing.
  const fs::path canonical_root = fs::canonical(base, ec);  // empty when the copy's folder is gone

  ReverifyReport report;
  report.total = list.entries.size();
  const offload::PauseGate never_paused;
  const offload::PhaseProgress no_progress = [](std::uint8_t, std::uint64_t) {};
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ManifestEntry& entry = list.entries[i];
    if (stop.load()) return velk::Error::interrupted(std::string(kArchiveCheckStopped));
    progress(i, report.total, entry.name);

    // An entry whose hash text did not parse is not read at all, as there is nothing to compare
    // with. A file found here therefore implies that entry.hash holds a value, which the
    // comparison below relies on.
    const std::optional<fs::path> file =
        entry.hash && !canonical_root.empty() ? file_to_check(canonical_root, base, entry.name) : std::nullopt;
    if (!file) {
      report.unreadable.push_back(entry.name);
      continue;
    }
    const offload::WatchedOutcome outcome =
        offload::hash_watched(*file, stop, never_paused, options.stall_limit, kCheckingPhase, no_progress, options);
    switch (outcome.kind) {
      case offload::WatchedOutcome::Kind::Stopped:
        return velk::Error::interrupted(std::string(kArchiveCheckStopped));
      // A stall costs only this entry; the next one is still tried.
      case offload::WatchedOutcome::Kind::Stalled:
        report.unreadable.push_back(entry.name);
        break;
      case offload::WatchedOutcome::Kind::Finished:
        if (!outcome.result || !outcome.result->ok())
          report.unreadable.push_back(entry.name);
        else if (outcome.result->value() == *entry.hash)
          ++report.matched;
        else
          report.mismatched.push_back(entry.name);
        break;
    }
  }
  // By now each entry has been counted once, so matched plus the sizes of both name lists equals
  // total.
  progress(report.total, report.total, "");
  return report;
}

}  // namespace offload_core::reverify
