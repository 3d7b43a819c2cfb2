/*
 * Turns each operation on a card file into a job for the card's thread and waits for its answer
 * under the watch. Single steps go through call, while take_small joins look, open, read and stamp
 * into one job to save a hand-over per step. Jobs capture paths and shared pointers by value,
 * because a job stuck in the system can outlive the call that gave up on it. Hints for reading
 * ahead run on a second thread and are not waited for.
 */
#include "engine/offload/card_reads.h"

#include <atomic>
#include <system_error>

#include "engine/offload/stall.h"

namespace offload_core::offload {

namespace platform = velk::platform;

std::string card_stall_text(std::string_view doing, std::uint64_t secs) {
  return "the card stopped answering while " + std::string(doing) + ": nothing came from it for " +
         std::to_string(secs) + " seconds, so the copy was stopped. Check the card and its reader, then run the card "
         "again - files already verified stay verified";
}

CardReads::CardReads(std::shared_ptr<platform::FileIo> io, CallWatch watch) : io_(std::move(io)), watch_(watch) {}

CardReads::~CardReads() = default;

// Reached only when a call gave no answer. A stop must keep the interrupted kind so that it can be
// told from a failure; whatever is neither a stop nor a broken call is reported as a stall.
velk::Error CardReads::ended_without_answer(CallEnd end, std::string_view doing) const {
  if (end == CallEnd::Stopped) return velk::Error::interrupted("offload stopped");
  if (end == CallEnd::Broken) return velk::Error::other("the card could not be read while " + std::string(doing));
  return velk::Error::other(card_stall_text(doing, whole_stall_secs(watch_.stall_limit)));
}

velk::Result<struct stat> CardReads::look(const std::filesystem::path& path, const std::string& name) {
  return call<struct stat>(
      [path](Activity&) -> velk::Result<struct stat> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return velk::Error::last_os_error();
        return st;
      },
      "'" + name + "' was looked at");
}

velk::Result<std::shared_ptr<platform::ReadableFile>> CardReads::open(const std::filesystem::path& path,
                                                                       const std::string& name) {
  return call<std::shared_ptr<platform::ReadableFile>>(
      [path, io = io_](Activity&) -> velk::Result<std::shared_ptr<platform::ReadableFile>> {
        auto opened = io->open_for_reading(path);
        if (!opened) return opened.error();
        // Ownership becomes shared so that each later read or stamp job can hold the file open for
        // itself.
        return std::shared_ptr<platform::ReadableFile>(std::move(*opened));
      },
      "'" + name + "' was opened");
}

velk::Result<std::size_t> CardReads::read(const std::shared_ptr<platform::ReadableFile>& file,
                                          const std::shared_ptr<copy::Chunk>& chunk, const std::string& name) {
  // The job holds both file and chunk, so a read that returns late still writes into live memory.
  // The count is only returned here; unlike take_small, this does not set the chunk's size.
  return call<std::size_t>(
      [file, chunk](Activity&) { return file->read_some(chunk->data(), copy::Chunk::capacity()); },
      "'" + name + "' was read");
}

velk::Result<platform::FileStamp> CardReads::stamp_now(const std::shared_ptr<platform::ReadableFile>& file,
                                                       const std::string& name) {
  return call<platform::FileStamp>([file](Activity&) { return file->stamp_now(); }, "'" + name + "' was read");
}

velk::Result<SmallFileRead> CardReads::take_small(const std::filesystem::path& path, const std::string& name) {
  // The step the card's thread is at, for the sentence when it stops answering.
  enum Step : int { Looking, Opening, Reading };
  // Shared and atomic because the card's thread writes it while this thread may read it after
  // giving up on the job.
  auto step = std::make_shared<std::atomic<int>>(Looking);
  auto outcome = call_watched<SmallFileRead>(
      [path, io = io_, step](Activity& activity) {
        SmallFileRead taken;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
          taken.look = velk::Error::last_os_error();
          return taken;
        }
        taken.look = st;
        // A link, folder or device ends here with its metadata and no opened result, so nothing
        // but a regular file is ever opened.
        if (!S_ISREG(st.st_mode)) return taken;
        step->store(Opening);
        ++activity;
        auto opened = io->open_for_reading(path);
        if (!opened) {
          taken.opened.emplace(opened.error());
          return taken;
        }
        std::shared_ptr<platform::ReadableFile> file(std::move(*opened));
        // The result keeps its own hold on the file, so it stays open after the job returns and a
        // longer file can be read on from there.
        taken.opened.emplace(file);
        step->store(Reading);
        auto pool = copy::ChunkPool::shared();
        // The limit counts reads, not bytes. A file that fits one read gets its end from the
        // second, which gives 0. If both reads bring data, the loop ends with at_end false and no
        // stamp, even when the file holds nothing more.
        while (taken.chunks.size() < 2) {
          ++activity;
          std::shared_ptr<copy::Chunk> chunk = pool->take();
          auto n = file->read_some(chunk->data(), copy::Chunk::capacity());
          if (!n) {
            // Chunks read before the failure stay in the result, so their presence alone does not
            // mean the read succeeded.
            taken.read_error = n.error();
            return taken;
          }
          if (*n == 0) {
            taken.at_end = true;
            taken.stamp.emplace(file->stamp_now());
            return taken;
          }
          chunk->set_size(*n);
          taken.chunks.push_back(std::move(chunk));
        }
        return taken;
      },
      watch_, &thread_);
  if (outcome.answered()) return std::move(*outcome.value);
  // The last step stored picks the sentence, so a stall while opening is not reported as a failed
  // read.
  switch (step->load()) {
    case Looking: return ended_without_answer(outcome.end, "'" + name + "' was looked at");
    case Opening: return ended_without_answer(outcome.end, "'" + name + "' was opened");
    default: return ended_without_answer(outcome.end, "'" + name + "' was read");
  }
}

// A separate thread keeps a slow hint from holding up the watched calls.
bool CardReads::ahead(std::function<void()> hint) {
  try {
    return ahead_.try_run(std::move(hint));
  } catch (const std::system_error&) {
    return false;  // only a hint: the files are read when their turn comes
  }
}

}  // namespace offload_core::offload
