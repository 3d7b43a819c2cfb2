// Holds other processes' accesses to chosen files until the test has acted
// on them (fanotify permission events): to change a card file between two
// reads of the copy, or to fill a drive the moment a file is opened on it.
// Needs root and a kernel built with fanotify permission events.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velk::test {

class AccessGate {
 public:
  // Called on the gate's own thread for each access, before it may go on:
  // the path accessed and how many accesses came before it.
  using Hook = std::function<void(const std::filesystem::path& path, int count)>;

  // Every read of `file`; none (and `why` set) when this system cannot watch.
  static std::unique_ptr<AccessGate> on_reads(const std::filesystem::path& file, Hook hook, std::string* why);
  // Every opening of a file on the mount at `mount_point`.
  static std::unique_ptr<AccessGate> on_opens(const std::filesystem::path& mount_point, Hook hook,
                                              std::string* why);

  // Lets every held access go on and stops watching.
  ~AccessGate();

 private:
  struct State;
  explicit AccessGate(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::unique_ptr<AccessGate> watch(const std::filesystem::path& path, unsigned mark_flags,
                                           unsigned long long mask, Hook hook, std::string* why);
  std::shared_ptr<State> state_;
};

}  // namespace velk::test
