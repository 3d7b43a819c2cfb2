// The journal of one card folder on one destination: every copy that was
// renamed to its final name after a verified read-back, one line each, in
// ".offload-journal.tsv". It only ever grows; a later line for a name
// supersedes earlier ones when loaded.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/hash.h"
#include "common/result.h"

namespace offload_core::journal {

// The journal's file name inside a card folder's _verification folder.
inline constexpr std::string_view kJournalFileName = ".offload-journal.tsv";

// A journal is read whole into memory, so one larger than any card's could
// be is refused unread: one line per copy, a few hundred bytes each, and a
// line more for every copy made again.
inline constexpr std::size_t kMaxJournalBytes = std::size_t{256} << 20;

struct JournalEntry {
  velk::Hash128 hash = 0;
  std::uint64_t size = 0;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The rest of a journal line after the size: the card-relative name and,
// when the line carried one, the card file's modification time in ms.
struct RelMtime {
  std::string name;
  std::optional<std::uint64_t> mtime_ms;
  friend bool operator==(const RelMtime&, const RelMtime&) = default;
};

// Splits at the last TAB followed by "m=" when everything after it is a
// decimal u64 (optional leading "+", at least one digit); otherwise the whole
// text is the name and there is no time. The card offload log reads its own
// lines with this too.
RelMtime split_rel_mtime(std::string_view rest);

// One journal line cut into its fields: the hash and size as they stand,
// and the rest as split_rel_mtime gives it with the name's escapes undone
// (names are written with velk::to_record_field, so a line break or TAB in
// a name keeps to its line). None for a line of fewer than three fields.
struct JournalLine {
  std::string_view hash;
  std::string_view size;
  RelMtime rest;
};
std::optional<JournalLine> split_journal_line(std::string_view line);

// Modification time in milliseconds since 1970 (rounded down), or none when
// it lies before 1970.
std::optional<std::uint64_t> mtime_ms(const struct stat& metadata);

class Journal {
 public:
  // Loads the journal at path. A journal whose file is missing (or whose
  // metadata cannot be read) is empty; a file that cannot be opened or read
  // is an I/O error, and so is anything in its place that is not a file of
  // its own (a link, even to a journal, a folder, a pipe, a device, a second
  // name of another file), which is never read, followed or waited on, and
  // a file larger than kMaxJournalBytes. Malformed lines, including a line
  // that is not valid UTF-8 (a record cut short by a failing drive), cost
  // only that line.
  static velk::Result<Journal> load(const std::filesystem::path& path);

  // The last recorded (hash, size) of a card-relative name.
  std::optional<JournalEntry> get(const std::string& name) const;

  // True when the card file still looks as it did when the name was
  // recorded: a regular file of the recorded size and, when a time was
  // recorded, a modification time within 1 ms of it. Reads the file's
  // metadata, so it can block on a slow card.
  bool still_matches(const std::string& name, const std::filesystem::path& card_file) const;
  // The same from the card file's metadata taken already.
  bool still_matches(const std::string& name, const struct stat& card_metadata) const;

  // Appends one record and updates the maps; on a failed write the maps stay
  // as they were. When the file ends in a cut-off line, a line feed is
  // written first so the new record stands on a line of its own. Refuses,
  // as load does, to write into anything but a file of its own. On ext2/3/4,
  // Btrfs and tmpfs, where closing a file asks nothing of the drive, the
  // file stays open for the next record, which goes to it only while it is
  // still the file at the journal's name; anywhere else it is closed after
  // every record, and a failed close fails the record.
  velk::Status mark(const std::string& name, velk::Hash128 hash, std::uint64_t size,
                    std::optional<std::uint64_t> mtime_ms);

  const std::filesystem::path& path() const { return path_; }
  const std::map<std::string, JournalEntry>& entries() const { return entries_; }
  const std::map<std::string, std::uint64_t>& mtimes() const { return mtimes_; }

 private:
  // The journal file held open between records (shared by copies of this
  // Journal, which write to the same file).
  struct OpenFile {
    OpenFile(int f, const struct stat& st) : fd(f), device(st.st_dev), inode(st.st_ino) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
    dev_t device;
    ino_t inode;
  };

  explicit Journal(std::filesystem::path path) : path_(std::move(path)) {}
  velk::Status append(const std::string& line);
  void enter(const std::string& name, JournalEntry entry, std::optional<std::uint64_t> mtime);

  std::filesystem::path path_;
  std::map<std::string, JournalEntry> entries_;
  // Holds a name only when its last record carried a time.
  std::map<std::string, std::uint64_t> mtimes_;
  std::shared_ptr<OpenFile> open_;
};

}  // namespace offload_core::journal
