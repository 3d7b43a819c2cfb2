/*
 * Wraps a real FileIo so that chosen paths stall, fail, end early or get a damaged byte, while
 * other files come back unwrapped. Opening a file looks its path up in the shared State and moves
 * a copy of the fault into a wrapper, which counts the bytes passed through to know when to act.
 * Stalled calls wait in State::block until release() is called from another thread. Hooks run
 * without the State mutex held, so they may call set_fault or release themselves.
 */
#include "support/faulty_file_io.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace velk::test {
namespace {

class FaultyWritable final : public platform::WritableFile {
 public:
  FaultyWritable(std::unique_ptr<platform::WritableFile> real, FileFault fault,
                 std::shared_ptr<FaultyFileIo::State> state)
      : real_(std::move(real)), fault_(std::move(fault)), state_(std::move(state)) {}

  // Splits a write that would cross the nearer limit. With fail_write_after 10, written_ 8 and
  // size 5, two bytes reach the real file and then the error is returned; with block_write_after
  // 10 instead, the call waits after those two and then writes the other three. A write ending
  // exactly on the limit passes whole, and the next non-empty one triggers the fault.
  Status write_all(const void* data, std::size_t size) override {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t limit = UINT64_MAX;
    if (fault_.block_write_after) limit = std::min(limit, *fault_.block_write_after);
    if (fault_.fail_write_after) limit = std::min(limit, *fault_.fail_write_after);
    if (written_ + size > limit) {
      std::size_t allowed = static_cast<std::size_t>(limit > written_ ? limit - written_ : 0);
      if (allowed > 0) {
        Status st = write_piece(p, allowed);
        if (!st) return st;
      }
      // Tested before blocking, so when both limits are equal the write fails without waiting.
      if (fault_.fail_write_after && written_ >= *fault_.fail_write_after)
        return Error::from_errno(fault_.fail_errno);
      state_->block();
      fault_.block_write_after.reset();
      return write_piece(p + allowed, size - allowed);
    }
    return write_piece(p, size);
  }

  Status flush_to_medium() override {
    // The wait comes before the hook, and both before the real flush, so the hook sees the file
    // with its flush still to come.
    if (fault_.block_flush) state_->block();
    if (fault_.before_flush) fault_.before_flush();
    return real_->flush_to_medium();
  }

 private:
  Status write_piece(const unsigned char* p, std::size_t size) {
    Status st;
    // corrupt_at is an offset in the whole file: with corrupt_at 5, written_ 4 and size 3, byte 1
    // of this piece is inverted. The change is made in a copy because the caller's buffer is const
    // and must keep the right data.
    if (fault_.corrupt_at && *fault_.corrupt_at >= written_ && *fault_.corrupt_at < written_ + size) {
      std::vector<unsigned char> copy(p, p + size);
      copy[static_cast<std::size_t>(*fault_.corrupt_at - written_)] ^= 0xFF;
      st = real_->write_all(copy.data(), copy.size());
    } else {
      st = real_->write_all(p, size);
    }
    if (st) written_ += size;
    return st;
  }

  std::unique_ptr<platform::WritableFile> real_;
  FileFault fault_;
  std::shared_ptr<FaultyFileIo::State> state_;
  std::uint64_t written_ = 0;
};

class FaultyReadable final : public platform::ReadableFile {
 public:
  FaultyReadable(std::unique_ptr<platform::ReadableFile> real, FileFault fault,
                 std::shared_ptr<FaultyFileIo::State> state)
      : real_(std::move(real)), fault_(std::move(fault)), state_(std::move(state)) {}

  std::uint64_t length() const override { return real_->length(); }
  const struct stat& metadata() const override { return real_->metadata(); }
  bool numbers_stable() const override { return real_->numbers_stable(); }
  Result<platform::FileStamp> stamp_now() const override { return real_->stamp_now(); }
  Status drop_cached() override {
    if (fault_.fail_drop_cached) return Error::from_errno(fault_.fail_errno);
    return real_->drop_cached();
  }
  Result<std::size_t> read_some(void* buffer, std::size_t capacity) override {
    if (fault_.block_read_after) {
      if (read_ >= *fault_.block_read_after) {
        state_->block();
        fault_.block_read_after.reset();
      } else {
        // Shortens the read so the stall falls exactly on the set offset: with a limit of 100, 64
        // bytes read and a capacity of 64, this asks for 36, and the call after those 100 bytes
        // waits.
        capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, *fault_.block_read_after - read_));
      }
    }
    auto n = real_->read_some(buffer, capacity);
    if (n) read_ += *n;
    return n;
  }

 private:
  std::unique_ptr<platform::ReadableFile> real_;
  FileFault fault_;
  std::shared_ptr<FaultyFileIo::State> state_;
  std::uint64_t read_ = 0;
};

// A copy's source that calls its hook once, after the first read, and ends
// early when told to.
class HookedSource final : public platform::ReadableFile {
 public:
  HookedSource(std::unique_ptr<platform::ReadableFile> real, std::filesystem::path path,
               std::function<void(const std::filesystem::path&)> hook, std::optional<std::uint64_t> ends_after)
      : real_(std::move(real)), path_(std::move(path)), hook_(std::move(hook)), ends_after_(ends_after) {}

  std::uint64_t length() const override { return real_->length(); }
  const struct stat& metadata() const override { return real_->metadata(); }
  bool numbers_stable() const override { return real_->numbers_stable(); }
  Result<platform::FileStamp> stamp_now() const override { return real_->stamp_now(); }
  Status drop_cached() override { return real_->drop_cached(); }
  Result<std::size_t> read_some(void* buffer, std::size_t capacity) override {
    // The subtraction cannot wrap, as earlier reads were capped the same way and read_ never
    // passes the limit. Once they are equal the capacity is 0 and the caller sees end of file,
    // though length() still gives the real length.
    if (ends_after_) capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, *ends_after_ - read_));
    if (capacity == 0) return std::size_t{0};
    auto n = real_->read_some(buffer, capacity);
    if (n) read_ += *n;
    // The hook is emptied before it is called, so it runs at most once; it also runs when that
    // first read failed.
    if (hook_) std::exchange(hook_, nullptr)(path_);
    return n;
  }

 private:
  std::unique_ptr<platform::ReadableFile> real_;
  std::filesystem::path path_;
  std::function<void(const std::filesystem::path&)> hook_;
  std::optional<std::uint64_t> ends_after_;
  std::uint64_t read_ = 0;
};

}  // namespace

// The count changes under the mutex, so blocked_now() sees a thread as soon as it waits here.
// Nothing in this file clears released, so after release() later calls return without waiting.
void FaultyFileIo::State::block() {
  std::unique_lock<std::mutex> lock(mutex);
  ++blocked;
  released_cv.wait(lock, [&] { return released; });
  --blocked;
}

FaultyFileIo::FaultyFileIo(std::shared_ptr<platform::FileIo> real)
    : real_(std::move(real)), state_(std::make_shared<State>()) {}

// Replaces an earlier fault on the same path. Files already open keep the copy they were given.
void FaultyFileIo::set_fault(const std::filesystem::path& path, FileFault fault) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->faults[path] = std::move(fault);
}

void FaultyFileIo::release() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
  }
  // Notified after the lock is dropped, so woken threads need not wait for this one to let go of
  // the mutex.
  state_->released_cv.notify_all();
}

int FaultyFileIo::blocked_now() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->blocked;
}

namespace {

// The run names a copy through the folder it holds open
// ("/proc/self/fd/<n>/name"); a fault is set on the path a test knows it by.
std::filesystem::path as_named(const std::filesystem::path& path) {
  static const std::string kHeld = "/proc/self/fd/";
  const std::string& text = path.native();
  if (text.rfind(kHeld, 0) != 0) return path;
  const std::size_t slash = text.find('/', kHeld.size());
  std::error_code ec;
  // The link of a descriptor gives the folder's path: if descriptor 7 holds /mnt/card,
  // "/proc/self/fd/7/a.jpg" becomes "/mnt/card/a.jpg".
  const std::filesystem::path folder = std::filesystem::read_symlink(text.substr(0, slash), ec);
  if (ec) return path;
  return slash == std::string::npos ? folder : folder / text.substr(slash + 1);
}

}  // namespace

std::optional<FileFault> FaultyFileIo::fault_for(const std::filesystem::path& path) const {
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist, so a fault may be set before
  // its file is made. Both sides are resolved, which lets a path through a symlink match.
  const std::filesystem::path named = std::filesystem::weakly_canonical(as_named(path), ec);
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& [at, fault] : state_->faults)
    if (at == path || std::filesystem::weakly_canonical(at, ec) == named) return fault;
  return std::nullopt;
}

Result<std::unique_ptr<platform::WritableFile>> FaultyFileIo::create_exclusive_uncached(
    const std::filesystem::path& path) {
  auto file = real_->create_exclusive_uncached(path);
  auto fault = fault_for(path);
  // A real error goes back unchanged, fault or not. The wrapper shares state_, so it stays valid
  // even if this object is destroyed first.
  if (!file || !fault) return file;
  return std::unique_ptr<platform::WritableFile>(
      std::make_unique<FaultyWritable>(std::move(*file), std::move(*fault), state_));
}

Result<std::unique_ptr<platform::ReadableFile>> FaultyFileIo::open_uncached(const std::filesystem::path& path) {
  auto file = real_->open_uncached(path);
  auto fault = fault_for(path);
  if (!file || !fault) return file;
  // Runs with the file already open but not yet handed over, so a test can change what lies at the
  // path before the first read.
  if (fault->after_open_uncached) fault->after_open_uncached(path);
  return std::unique_ptr<platform::ReadableFile>(
      std::make_unique<FaultyReadable>(std::move(*file), std::move(*fault), state_));
}

Result<std::unique_ptr<platform::ReadableFile>> FaultyFileIo::open_for_reading(const std::filesystem::path& path) {
  auto file = real_->open_for_reading(path);
  auto fault = fault_for(path);
  // Only these two settings matter for this kind of open; a fault with neither leaves the real
  // file unwrapped.
  if (!file || !fault || (!fault->after_first_source_read && !fault->source_ends_after)) return file;
  return std::unique_ptr<platform::ReadableFile>(std::make_unique<HookedSource>(
      std::move(*file), path, std::move(fault->after_first_source_read), fault->source_ends_after));
}

Status FaultyFileIo::set_times(const std::filesystem::path& path, UnixTime access, UnixTime modified) {
  return real_->set_times(path, access, modified);
}

}  // namespace velk::test
