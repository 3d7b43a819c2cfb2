/*
 * Finds the running program's file, tells whether this user may replace it, and replaces it from a
 * Brotli archive. The new program is unpacked into a temporary file in the same folder, and a
 * rename puts it in place only after its contents, permissions and flush have succeeded. Memory
 * use stays at two fixed buffers plus the decoder's own state, whatever the size of the program.
 */
#include "app/update/program_file.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/atomic_write.h"
#include "platform/whole_file.h"

namespace offload_app::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";

velk::Error write_failed(const fs::path& program, int err) {
  return velk::Error::other("the new program could not be written beside " + velk::path_text(program) + ": " +
                            velk::errno_text(err));
}

velk::Error damaged(std::string what) { return velk::Error::invalid_input("the update archive " + what); }

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Reads up to buffer.size() bytes at offset; 0 at the end.
velk::Result<std::size_t> read_at(int fd, std::vector<std::uint8_t>& buffer, off_t offset) {
  for (;;) {
    // The explicit offset makes the read independent of the descriptor's own position, which
    // stands at the end after a download was written through it.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read interrupted by a signal is tried again.
    if (errno != EINTR) return velk::Error::last_os_error();
  }
}

// Writes the program unpacked from the Brotli stream of in_fd to out_fd.
velk::Status unpack(int in_fd, int out_fd, const fs::path& program) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return velk::Error::other("the update archive could not be opened: out of memory");
  std::vector<std::uint8_t> in(256 * 1024), out(1024 * 1024);
  off_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = nullptr;
  std::uint64_t total = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  // Each round hands the decoder an empty output buffer and writes out what it produced. When it
  // asks for more output room, the next round reads nothing and goes on with the input left over.
  while (result != BROTLI_DECODER_RESULT_SUCCESS) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0) {
      auto n = read_at(in_fd, in, offset);
      if (!n.ok()) return velk::Error::other("the downloaded update could not be read back: " + n.error().text());
      // The decoder still wants input but the archive has ended, so the stream was cut short.
      if (*n == 0) return damaged("ends before the program does");
      offset += static_cast<off_t>(*n);
      next_in = in.data();
      avail_in = *n;
    }
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (result == BROTLI_DECODER_RESULT_ERROR) return damaged("is damaged");
    const std::size_t produced = out.size() - avail_out;
    total += produced;
    // Tested before the write, so no more than 1 GiB ever reaches the disk.
    if (total > kMaxProgramBytes) return damaged("unpacks to more than 1 GiB");
    velk::Status written =
        velk::platform::write_all(out_fd, std::string_view(reinterpret_cast<const char*>(out.data()), produced));
    if (!written.ok()) return write_failed(program, written.error().errno_value);
  }
  // The stream may end exactly at the end of a buffer, with more bytes still in the archive. One
  // more read tells; whatever follows the stream is refused.
  if (avail_in == 0) {
    auto n = read_at(in_fd, in, offset);
    if (!n.ok()) return velk::Error::other("the downloaded update could not be read back: " + n.error().text());
    avail_in = *n;
  }
  if (avail_in != 0) return damaged("holds more than one program");
  if (total == 0) return damaged("holds an empty program");
  return {};
}

}  // namespace

velk::Result<fs::path> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return velk::Error::other("the program's own file could not be found: " + ec.message());
  std::string text = exe.string();
  // After a replacement "/opt/velk (deleted)" becomes "/opt/velk", the name under which the new
  // program now stands.
  if (text.ends_with(kDeletedSuffix)) text.resize(text.size() - kDeletedSuffix.size());
  return fs::path(text);
}

velk::Status check_replaceable(const fs::path& program) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused. The mode bits are tested besides
  // access because root passes access even on a file marked read-only. The folder needs write and
  // search permission for the temporary file and the rename.
  const bool replaceable = ::lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
                           ::access(program.c_str(), W_OK) == 0 &&
                           ::access(program.parent_path().c_str(), W_OK | X_OK) == 0;
  if (replaceable) return {};
  return velk::Error::invalid_input("Velk cannot replace its own program file " + velk::path_text(program) +
                                    ": it is read-only or installed for all users, so the new version has to be "
                                    "installed from the download page.");
}

velk::Status replace_program(int archive_fd, const fs::path& program) {
  if (velk::Status st = check_replaceable(program); !st.ok()) return st;
  struct stat old;
  // Read before anything is written, since the old permissions go onto the new file.
  if (::stat(program.c_str(), &old) != 0) return write_failed(program, errno);
  // A hidden name in the same folder, so the rename is atomic.
  std::string temp = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // Replaces the X's in temp with the name it chose, which the rename and the unlink below then
  // use.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return write_failed(program, errno);
  velk::Status st = unpack(archive_fd, fd, program);
  // mkostemp creates the file with mode 0600, which nobody could run. The mask keeps only the
  // ordinary permission bits: 0755 stays 0755, while a set-user-ID bit is dropped.
  if (st.ok() && ::fchmod(fd, old.st_mode & 0777) != 0) st = write_failed(program, errno);
  // Flushed before the rename, or a power cut could leave the program's name on a file whose
  // contents never reached the disk.
  if (st.ok() && ::fsync(fd) != 0) st = write_failed(program, errno);
  // Closed on success and failure alike; a failed close counts only when no earlier error is there
  // to report.
  if (::close(fd) != 0 && st.ok()) st = write_failed(program, errno);
  if (st.ok() && ::rename(temp.c_str(), program.c_str()) != 0) st = write_failed(program, errno);
  // The first failure skips the later steps and is the one returned; up to the rename the old
  // program is untouched.
  if (!st.ok()) {
    ::unlink(temp.c_str());
    return st;
  }
  // The new program is whole under its name; a failed folder flush only
  // risks the old one coming back after a power cut.
  (void)velk::platform::sync_directory(program.parent_path());
  return {};
}

}  // namespace offload_app::update
