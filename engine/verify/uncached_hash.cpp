#include "engine/verify/uncached_hash.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/no_destructor.h"
#include "platform/file_io/file_io.h"

namespace offload_core::verify {
namespace {

struct FreeBuffer {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeBuffer>;

// Read-back buffers kept for the next file: mapping a fresh 16 MiB buffer
// for every file costs more than reading a small file. The store is never
// destroyed, so a read-back abandoned in a stalled drive can still return
// its buffer whenever it ends.
constexpr std::size_t kIdleBuffers = 4;

struct BufferStore {
  std::mutex mutex;
  std::vector<Buffer> idle;
};

BufferStore& buffer_store() {
  static velk::NoDestructor<BufferStore> store;
  return *store;
}

// Gives its buffer back to the store when the read-back ends.
class ReadBackBuffer {
 public:
  ReadBackBuffer() {
    BufferStore& store = buffer_store();
    {
      std::lock_guard<std::mutex> lock(store.mutex);
      if (!store.idle.empty()) {
        buffer_ = std::move(store.idle.back());
        store.idle.pop_back();
      }
    }
    if (!buffer_) {
      void* p = std::aligned_alloc(velk::platform::kDirectIoAlignment, kReadBackSize);
      if (!p) throw std::bad_alloc();
      buffer_.reset(static_cast<unsigned char*>(p));
    }
  }
  ~ReadBackBuffer() {
    BufferStore& store = buffer_store();
    std::lock_guard<std::mutex> lock(store.mutex);
    // Copies on several drives are read back side by side: as many idle
    // buffers as read-backs run at once, so none maps a fresh one per file.
    if (store.idle.size() < kIdleBuffers) store.idle.push_back(std::move(buffer_));
  }
  ReadBackBuffer(const ReadBackBuffer&) = delete;
  ReadBackBuffer& operator=(const ReadBackBuffer&) = delete;
  unsigned char* get() { return buffer_.get(); }

 private:
  Buffer buffer_;
};

}  // namespace

void release_idle_read_back_buffers() {
  std::vector<Buffer> idle;
  BufferStore& store = buffer_store();
  std::lock_guard<std::mutex> lock(store.mutex);
  idle.swap(store.idle);
}

velk::Status purge_cached(velk::platform::ReadableFile& file, std::uint64_t length) {
  if (length == 0) return velk::ok_status();
  return file.drop_cached();
}

velk::Result<velk::Hash128> hash_file_uncached_abortable(const std::filesystem::path& path,
                                                         const std::function<void(std::uint64_t)>& progress,
                                                         const std::atomic<bool>& abort,
                                                         velk::platform::FileIo& io) {
  auto opened = io.open_uncached(path);
  if (!opened) return opened.error();
  velk::platform::ReadableFile& file = **opened;
  const std::uint64_t length = file.length();
  // A failed purge only costs certainty that nothing was cached; the
  // uncached reads still go to the drive where the file system allows it.
  (void)purge_cached(file, length);

  velk::Xxh3Hasher hasher;
  std::uint64_t total = 0;
  ReadBackBuffer buffer;
  for (;;) {
    if (abort.load()) return velk::Error::interrupted("read-back stopped");
    // Asks for no more than the rest of the file (and a little beyond, to
    // see a file that grew): a small file is one small read.
    const std::uint64_t rest = total < length ? length - total : 0;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadBackSize, (rest / velk::platform::kDirectIoAlignment + 1) *
                                                   velk::platform::kDirectIoAlignment));
    auto n = file.read_some(buffer.get(), want);
    if (!n) return n.error();
    if (*n == 0) break;
    hasher.update(buffer.get(), *n);
    total += *n;
    if (progress) progress(*n);
  }
  if (total != length)
    return velk::Error::unexpected_eof("short read: hashed " + std::to_string(total) + " of " +
                                       std::to_string(length) + " bytes");
  return hasher.digest();
}

velk::Result<velk::Hash128> hash_file_uncached(const std::filesystem::path& path, velk::platform::FileIo& io) {
  std::atomic<bool> never{false};
  return hash_file_uncached_abortable(path, {}, never, io);
}

}  // namespace offload_core::verify
