#include "engine/journal/journal.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/whole_file.h"

namespace offload_core::journal {
namespace {

// True when the open file (whose metadata is `st`) is not empty and its
// last byte is not a line feed.
velk::Result<bool> ends_mid_line(int fd, const struct stat& st) {
  if (st.st_size == 0) return false;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return velk::Error::last_os_error();
    break;
  }
  return last != '\n';
}

// A journal is appended to in place, so it must be this folder's own file:
// a link planted under its name, or a second name of another file, would
// have the run write into whatever it points to.
velk::Status refuse_unless_own_file(const struct stat& st) {
  if (S_ISREG(st.st_mode) && st.st_nlink <= 1) return {};
  velk::Error e = velk::Error::from_errno(EINVAL);
  e.message = "its journal is not a file of its own - a link or something else has its name";
  return e;
}

// True on a file system where closing a file asks nothing of the drive (no
// write-back, no message to a server or a daemon, no transaction that could
// wait on a drive that stopped answering): there the journal stays open
// between records, and closing it at the end of the run cannot hang. Anywhere
// else it is closed after every record, on the thread watched for that
// record, as that close may be what hands the record to the drive and
// reports its failure. (XFS may trim the space it reserved past the end of
// the file when it is closed, in a transaction of its own.)
bool closing_asks_nothing(int fd) {
  constexpr unsigned long kExt = 0xEF53;
  constexpr unsigned long kBtrfs = 0x9123683E;
  constexpr unsigned long kTmpfs = 0x01021994;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kExt || type == kBtrfs || type == kTmpfs;
}

}  // namespace

Journal::OpenFile::~OpenFile() { ::close(fd); }

RelMtime split_rel_mtime(std::string_view rest) {
  const std::size_t at = rest.rfind("\tm=");
  if (at != std::string_view::npos) {
    if (auto ms = velk::parse_decimal_u64(rest.substr(at + 3))) {
      return RelMtime{std::string(rest.substr(0, at)), ms};
    }
  }
  return RelMtime{std::string(rest), std::nullopt};
}

std::optional<JournalLine> split_journal_line(std::string_view line) {
  const std::size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const std::size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  RelMtime rest = split_rel_mtime(line.substr(tab2 + 1));
  rest.name = velk::from_record_field(rest.name);
  return JournalLine{line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), std::move(rest)};
}

std::optional<std::uint64_t> mtime_ms(const struct stat& metadata) {
  const auto secs = metadata.st_mtim.tv_sec;
  const auto nanos = metadata.st_mtim.tv_nsec;
  if (secs < 0 || nanos < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 1000u + static_cast<std::uint64_t>(nanos) / 1000000u;
}

velk::Result<Journal> Journal::load(const std::filesystem::path& path) {
  Journal journal(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return journal;
  if (auto own = refuse_unless_own_file(st); !own) return own.error();

  auto data = velk::platform::read_small_file(path, kMaxJournalBytes);
  if (!data) return data.error();

  std::string_view text = *data;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!velk::is_valid_utf8(line)) continue;

    const auto fields = split_journal_line(line);
    if (!fields) continue;
    const auto hash = velk::parse_hex_u128(fields->hash);
    const auto size = velk::parse_decimal_u64(fields->size);
    if (!hash || !size) continue;
    journal.enter(fields->rest.name, JournalEntry{*hash, *size}, fields->rest.mtime_ms);
  }
  return journal;
}

std::optional<JournalEntry> Journal::get(const std::string& name) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool Journal::still_matches(const std::string& name, const std::filesystem::path& card_file) const {
  struct stat st {};
  return ::stat(card_file.c_str(), &st) == 0 && still_matches(name, st);
}

bool Journal::still_matches(const std::string& name, const struct stat& st) const {
  const auto entry = get(name);
  if (!entry) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != entry->size) return false;
  const auto recorded = mtimes_.find(name);
  if (recorded == mtimes_.end()) return true;
  const auto now = mtime_ms(st);
  if (!now) return false;
  const std::uint64_t diff = *now > recorded->second ? *now - recorded->second : recorded->second - *now;
  return diff < 2;
}

velk::Status Journal::mark(const std::string& name, velk::Hash128 hash, std::uint64_t size,
                           std::optional<std::uint64_t> mtime) {
  std::string line = velk::hash_text(hash) + '\t' + std::to_string(size) + '\t' + velk::to_record_field(name);
  if (mtime) line += "\tm=" + std::to_string(*mtime);
  line += '\n';

  if (auto written = append(line); !written) return written;
  enter(name, JournalEntry{hash, size}, mtime);
  return {};
}

velk::Status Journal::append(const std::string& line) {
  if (open_) {
    // The file held open is written to only while it is still the file at
    // the journal's name, and still a file of its own; otherwise the name
    // is opened again and checked as it would be without the open file.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == open_->device && st.st_ino == open_->inode) {
      if (auto own = refuse_unless_own_file(st); !own) {
        open_.reset();
        return own;
      }
      auto written = velk::platform::write_all(open_->fd, line);
      // After a failed write the file may end in a cut-off line: it is
      // opened again for the next record, which then starts a line of its own.
      if (!written) open_.reset();
      return written;
    }
    open_.reset();
  }

  // O_NOFOLLOW and O_NONBLOCK: neither a link nor a pipe under the
  // journal's name is followed or waited on; the file is then checked.
  const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return velk::Error::last_os_error();
  struct stat st {};
  velk::Status own = ::fstat(fd, &st) == 0 ? refuse_unless_own_file(st) : velk::Status(velk::Error::last_os_error());
  if (!own) {
    ::close(fd);
    return own;
  }
  auto cut_off = ends_mid_line(fd, st);
  velk::Status written = cut_off ? velk::platform::write_all(fd, *cut_off ? "\n" + line : line) : cut_off.error();
  if (written && closing_asks_nothing(fd)) {
    open_ = std::make_shared<OpenFile>(fd, st);
    return written;
  }
  if (::close(fd) != 0 && written) written = velk::Error::last_os_error();
  return written;
}

void Journal::enter(const std::string& name, JournalEntry entry, std::optional<std::uint64_t> mtime) {
  entries_[name] = entry;
  if (mtime) {
    mtimes_[name] = *mtime;
  } else {
    mtimes_.erase(name);
  }
}

}  // namespace offload_core::journal
