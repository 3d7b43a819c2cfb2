/*
 * Keeps one process-wide picker behind a mutex; callers get a copy, so the chooser can wait for
 * the operator without the lock being held.
 */
#include "app/commands/folder_picker.h"

#include <mutex>

#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

struct PickerSlot {
  std::mutex mutex;
  FolderPicker picker;
};

PickerSlot& slot() {
  static velk::NoDestructor<PickerSlot> s;
  return *s;
}

}  // namespace

void set_folder_picker(FolderPicker picker) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.picker = std::move(picker);
}

FolderPicker folder_picker() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.picker;
}

}  // namespace torvel_offload
