// A stand-in for the file operations that makes chosen files misbehave like a
// bad drive: block while writing, flushing or reading back (until released),
// fail after a number of bytes with an errno, or store one byte wrong; or
// change a source file while it is read.
// Every other file goes to the real operations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/file_io/file_io.h"

namespace velk::test {

struct FileFault {
  // Writing blocks once this many bytes have been written (until release()).
  std::optional<std::uint64_t> block_write_after;
  // The final flush blocks (until release()).
  bool block_flush = false;
  // Reading back (open_uncached) blocks once this many bytes have been read.
  std::optional<std::uint64_t> block_read_after;
  // Writing fails with fail_errno once this many bytes have been written.
  std::optional<std::uint64_t> fail_write_after;
  int fail_errno = 5;  // EIO
  // The byte at this offset is stored inverted.
  std::optional<std::uint64_t> corrupt_at;
  // Dropping the read-back's cached pages fails with fail_errno.
  bool fail_drop_cached = false;
  // Called when the written file's final flush begins.
  std::function<void()> before_flush;
  // Called right after the file is opened for a read-back.
  std::function<void(const std::filesystem::path&)> after_open_uncached;
  // Called once, right after the first read of the file as a copy's source
  // (to change a card file while it is being copied).
  std::function<void(const std::filesystem::path&)> after_first_source_read;
  // Read as a copy's source, the file ends after this many bytes while its
  // metadata keeps the listed length (a card whose listing claims more than
  // its file system gives).
  std::optional<std::uint64_t> source_ends_after;
};

class FaultyFileIo : public platform::FileIo {
 public:
  explicit FaultyFileIo(std::shared_ptr<platform::FileIo> real = platform::real_file_io());

  // Faults for the file at exactly this path.
  void set_fault(const std::filesystem::path& path, FileFault fault);
  // Lets every blocked call, and every later one, go on.
  void release();
  // How many calls are blocked right now.
  int blocked_now() const;

  Result<std::unique_ptr<platform::WritableFile>> create_exclusive_uncached(
      const std::filesystem::path& path) override;
  Result<std::unique_ptr<platform::ReadableFile>> open_uncached(const std::filesystem::path& path) override;
  Result<std::unique_ptr<platform::ReadableFile>> open_for_reading(const std::filesystem::path& path) override;
  Status set_times(const std::filesystem::path& path, UnixTime access, UnixTime modified) override;

  // Shared with the files it hands out (which may outlive the test body).
  struct State {
    mutable std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    int blocked = 0;
    std::map<std::filesystem::path, FileFault> faults;
    void block();
  };

 private:
  std::optional<FileFault> fault_for(const std::filesystem::path& path) const;

  std::shared_ptr<platform::FileIo> real_;
  std::shared_ptr<State> state_;
};

}  // namespace velk::test
