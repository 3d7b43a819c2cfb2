#include "engine/verify/uncached_hash.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/file_io/file_io.h"

namespace offload_core::verify {
namespace {

struct FreeBuffer {
  void operator()(unsigned char* p) const { std::free(p); }
};

std::unique_ptr<unsigned char, FreeBuffer> read_back_buffer() {
  void* p = std::aligned_alloc(velk::platform::kDirectIoAlignment, kReadBackSize);
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<unsigned char, FreeBuffer>(static_cast<unsigned char*>(p));
}

}  // namespace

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
  auto buffer = read_back_buffer();
  for (;;) {
    if (abort.load()) return velk::Error::interrupted("read-back stopped");
    auto n = file.read_some(buffer.get(), kReadBackSize);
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
