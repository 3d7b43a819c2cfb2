// The 8 MiB buffers that carry a file from the card to its destinations and
// back. Buffers are reused rather than allocated per chunk, and are aligned
// so that they can go to the drive without the page cache.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace offload_core::copy {

inline constexpr std::size_t kChunkCapacity = 8 * 1024 * 1024;

class ChunkPool;

// One buffer of kChunkCapacity bytes holding `size()` bytes of data. Shared
// read-only by every lane through std::shared_ptr<const Chunk>; the buffer
// goes back to its pool when the last holder lets go, on whatever thread
// that is (possibly one abandoned in a stalled drive).
class Chunk {
 public:
  struct FreeBuffer {
    void operator()(unsigned char* p) const;
  };
  using Buffer = std::unique_ptr<unsigned char, FreeBuffer>;

  Chunk(std::shared_ptr<ChunkPool> pool, Buffer buffer) : pool_(std::move(pool)), buffer_(std::move(buffer)) {}
  ~Chunk();
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  unsigned char* data() { return buffer_.get(); }
  const unsigned char* data() const { return buffer_.get(); }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }
  static constexpr std::size_t capacity() { return kChunkCapacity; }

 private:
  std::shared_ptr<ChunkPool> pool_;
  Buffer buffer_;
  std::size_t size_ = 0;
};

class ChunkPool : public std::enable_shared_from_this<ChunkPool> {
 public:
  // Keeps at most `max_idle` returned buffers for reuse; the rest are freed.
  explicit ChunkPool(std::size_t max_idle) : max_idle_(max_idle) {}

  // The process-wide pool (never destroyed).
  static std::shared_ptr<ChunkPool> shared();

  // An empty chunk (size 0). Throws std::bad_alloc when memory is exhausted.
  std::shared_ptr<Chunk> take();

  // Frees the buffers kept for reuse.
  void release_idle();

 private:
  friend class Chunk;
  void give_back(Chunk::Buffer buffer);

  std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<Chunk::Buffer> idle_;
};

}  // namespace offload_core::copy
