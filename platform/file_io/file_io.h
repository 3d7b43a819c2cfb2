// The file operations of the copy lanes and the read-backs, behind one
// interface so that tests can make a destination stall, fail or corrupt.
//
// The real implementation keeps the page cache out of the way: a copy's
// progress is counted when its bytes reach the drive, and a read-back reads
// what the drive holds, not what memory remembers.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/result.h"
#include "common/time.h"

namespace velk::platform {

// Buffers whose address is a multiple of this (and whose length is, apart
// from the last piece of a file) can go to the drive without the page cache.
inline constexpr std::size_t kDirectIoAlignment = 4096;

// A new file being written. Closed when the object goes away; closing never
// removes the file.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte, in order, after the bytes written before, and starts
  // them on their way to the drive. Blocks until the bytes of the previous
  // call have reached the drive (not merely the page cache), so time spent
  // here is time the drive takes; at most one call's bytes are ever ahead of
  // the drive, and flush_to_medium settles those.
  virtual Status write_all(const void* data, std::size_t size) = 0;
  // Asks the drive to commit everything written to its medium (fsync).
  virtual Status flush_to_medium() = 0;
};

// What the file system says of a file at one moment: its length and
// modification time. Two stamps that differ mean the file was written between them.
struct FileStamp {
  std::uint64_t size = 0;
  UnixTime modified;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a file's metadata.
FileStamp stamp_of(const struct stat& metadata);

// Which file a name or an open file is: its file system and its number there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity in a file's metadata.
FileIdentity identity_of(const struct stat& metadata);

// True when an open file is the file whose identity was taken earlier. On
// file systems that number their files afresh whenever the system has let
// go of them (FAT and exFAT: a file's number can change between a listing
// and a copy an hour later) only the file system counts; those file systems
// cannot hold a link, a pipe or a device in the place of a file either.
bool same_file(const FileIdentity& earlier, const FileIdentity& now, bool numbers_stable);

// True for an error of open_for_reading that says the name is no regular
// file now: a link (never followed), a pipe or a device.
inline bool is_not_a_regular_file(const Error& e) {
  return e.kind == ErrorKind::Io && (e.errno_value == ELOOP || e.errno_value == ENXIO);
}

// A file opened for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The open file's length and modification time as they are now (not as
  // they were when it was opened).
  virtual Result<FileStamp> stamp_now() const = 0;
  // The file's length when it was opened.
  virtual std::uint64_t length() const = 0;
  // The file's metadata when it was opened: which file it is, its length and
  // modification time then.
  virtual const struct stat& metadata() const = 0;
  // Whether its file system keeps file numbers (see same_file).
  virtual bool numbers_stable() const = 0;
  // Drops the file's clean pages from the page cache so later reads go to the drive.
  virtual Status drop_cached() = 0;
  // One read call of at most `capacity` bytes; 0 at the end of the file.
  // `buffer` aligned to kDirectIoAlignment lets an uncached file bypass the cache.
  virtual Result<std::size_t> read_some(void* buffer, std::size_t capacity) = 0;
};

class FileIo {
 public:
  virtual ~FileIo() = default;
  // Creates `path` for writing, failing when it exists already (mode 0666
  // before the umask), with writes that bypass or immediately leave the page cache.
  virtual Result<std::unique_ptr<WritableFile>> create_exclusive_uncached(
      const std::filesystem::path& path) = 0;
  // Opens `path` for a read-back that bypasses the page cache where the file
  // system allows it (call drop_cached first either way). A link at `path`
  // is not followed (ELOOP).
  virtual Result<std::unique_ptr<ReadableFile>> open_uncached(const std::filesystem::path& path) = 0;
  // Opens `path` for ordinary sequential reading (the card's files): a link
  // at `path` is not followed (ELOOP), a pipe is never waited on, and
  // anything but a regular file (a pipe, a device) is refused with ENXIO
  // before a byte is read.
  virtual Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) = 0;
  // Asks the system to start reading the regular file at `path` into memory
  // now, when it holds at most `max_bytes`, so that a later open_for_reading
  // finds it there. Returns its size when asked, else 0. Only a hint: a
  // file that cannot be asked is simply read later.
  virtual std::uint64_t read_ahead(const std::filesystem::path& path, std::uint64_t max_bytes) {
    (void)path;
    (void)max_bytes;
    return 0;
  }
  // Sets the access and modification times of `path` (of a link itself, not its target).
  virtual Status set_times(const std::filesystem::path& path, UnixTime access, UnixTime modified) = 0;
};

// The real file operations: process-wide and never destroyed. Threads that
// may be abandoned in a stalled drive hold their own reference.
std::shared_ptr<FileIo> real_file_io();

}  // namespace velk::platform
