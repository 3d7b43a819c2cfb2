#include "engine/copy/chunk_pool.h"

#include <cstdlib>
#include <new>

#include "common/no_destructor.h"
#include "platform/file_io/file_io.h"

namespace offload_core::copy {

void Chunk::FreeBuffer::operator()(unsigned char* p) const { std::free(p); }

Chunk::~Chunk() { pool_->give_back(std::move(buffer_)); }

std::shared_ptr<ChunkPool> ChunkPool::shared() {
  // Six buffers cover one file to two destinations at full speed (four queued,
  // one being written, one being read) without going back to the allocator.
  static velk::NoDestructor<std::shared_ptr<ChunkPool>> pool(std::make_shared<ChunkPool>(6));
  return *pool;
}

std::shared_ptr<Chunk> ChunkPool::take() {
  Chunk::Buffer buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!buffer) {
    void* p = std::aligned_alloc(velk::platform::kDirectIoAlignment, kChunkCapacity);
    if (!p) throw std::bad_alloc();
    buffer.reset(static_cast<unsigned char*>(p));
  }
  return std::make_shared<Chunk>(shared_from_this(), std::move(buffer));
}

void ChunkPool::release_idle() {
  std::vector<Chunk::Buffer> idle;
  std::lock_guard<std::mutex> lock(mutex_);
  idle.swap(idle_);
}

void ChunkPool::give_back(Chunk::Buffer buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(buffer));
}

}  // namespace offload_core::copy
