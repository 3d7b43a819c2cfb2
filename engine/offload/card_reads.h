// The card's side of a copy: every call on the card's files is made on a
// thread kept for the card and watched from the run's, so a card (or its
// reader) that stops answering ends the run with a sentence that names the
// file, and a stop ends the wait at once, whatever the card does.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/copy/chunk_pool.h"
#include "engine/offload/watched_call.h"
#include "platform/file_io/file_io.h"

namespace offload_core::offload {

// "the card stopped answering while {doing}: ..." for a card call that
// moved nothing for `secs` seconds.
std::string card_stall_text(std::string_view doing, std::uint64_t secs);

// A small card file taken whole in one call on the card's thread: looked at
// (a link not followed) and, when that shows a regular file, opened, read
// to its end or until two chunks are full, and, at its end, stamped. Each
// step's outcome is kept as the separate call would have given it, so the
// run treats it as it treats those calls; a step not reached is absent.
struct SmallFileRead {
  velk::Result<struct stat> look = velk::Error::other("not looked at");
  std::optional<velk::Result<std::shared_ptr<velk::platform::ReadableFile>>> opened;
  // The chunks read, in order (none for an empty file).
  std::vector<std::shared_ptr<copy::Chunk>> chunks;
  // The read that failed, when one did: the copy fails with it.
  std::optional<velk::Error> read_error;
  bool at_end = false;  // the last read gave 0: the whole file is in `chunks`
  // Taken right after the last read, when at_end.
  std::optional<velk::Result<velk::platform::FileStamp>> stamp;
};

class CardReads {
 public:
  CardReads(std::shared_ptr<velk::platform::FileIo> io, CallWatch watch);
  ~CardReads();
  CardReads(const CardReads&) = delete;
  CardReads& operator=(const CardReads&) = delete;

  // The metadata of the card file itself (a link is not followed). The
  // system's own error when it cannot be read.
  velk::Result<struct stat> look(const std::filesystem::path& path, const std::string& name);
  // Opens the card file for copying (FileIo::open_for_reading).
  velk::Result<std::shared_ptr<velk::platform::ReadableFile>> open(const std::filesystem::path& path,
                                                                    const std::string& name);
  // One read into `chunk`, which the read holds until it returns.
  velk::Result<std::size_t> read(const std::shared_ptr<velk::platform::ReadableFile>& file,
                                 const std::shared_ptr<copy::Chunk>& chunk, const std::string& name);
  // The open file's length and modification time now.
  velk::Result<velk::platform::FileStamp> stamp_now(const std::shared_ptr<velk::platform::ReadableFile>& file,
                                                   const std::string& name);
  // The small file at `path` taken whole (SmallFileRead). Fails only when
  // the card stopped answering (the sentence names the step it was at), or
  // on a stop.
  velk::Result<SmallFileRead> take_small(const std::filesystem::path& path, const std::string& name);
  // Hands `hint` (work that may simply not happen, such as asking for files
  // ahead) to a thread of its own unless that is still busy with the last;
  // false when it was not taken.
  bool ahead(std::function<void()> hint);

  // Any call on the card, watched the same way: the stall gives the card's
  // sentence with `doing` ("its files were listed"), the stop the error
  // kind interrupted. `job` must own what it touches.
  template <class T>
  velk::Result<T> call(std::function<velk::Result<T>(Activity&)> job, std::string_view doing) {
    auto outcome = call_watched<velk::Result<T>>(std::move(job), watch_, &thread_);
    if (outcome.answered()) return std::move(*outcome.value);
    return ended_without_answer(outcome.end, doing);
  }

  const std::shared_ptr<velk::platform::FileIo>& io() const { return io_; }

 private:
  velk::Error ended_without_answer(CallEnd end, std::string_view doing) const;

  std::shared_ptr<velk::platform::FileIo> io_;
  CallWatch watch_;
  ReusableThread thread_;
  ReusableThread ahead_;
};

}  // namespace offload_core::offload
