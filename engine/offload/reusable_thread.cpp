#include "engine/offload/reusable_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace offload_core::offload {

// A task ends by handing its outcome to the caller, which may hand the next
// task over before the thread has come back from the last one: this long a
// wait covers that, and is short enough not to matter for a busy thread.
constexpr std::chrono::milliseconds kIdleWait{20};

struct ReusableThread::State {
  std::mutex mutex;
  std::condition_variable work_cv;  // the thread waits here for a task
  std::condition_variable idle_cv;  // run() waits here for the thread
  std::function<void()> task;
  bool started = false;
  bool busy = false;    // a task was handed over and has not returned
  bool closed = false;  // the owner is gone: end once idle
};

namespace {

void serve(std::shared_ptr<ReusableThread::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->work_cv.wait(lock, [&] { return s->task || s->closed; });
    if (!s->task) return;
    std::function<void()> task = std::move(s->task);
    s->task = nullptr;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own outcome; one that throws has none to give.
    }
    task = nullptr;  // its captures go before the thread says it is idle
    lock.lock();
    s->busy = false;
    s->idle_cv.notify_all();
  }
}

}  // namespace

ReusableThread::ReusableThread() : state_(std::make_shared<State>()) {}

ReusableThread::~ReusableThread() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->work_cv.notify_all();
}

void ReusableThread::run(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) {
    std::thread(serve, state_).detach();
    state_->started = true;
  }
  if (state_->idle_cv.wait_for(lock, kIdleWait, [&] { return !state_->busy; })) {
    state_->task = std::move(task);
    state_->busy = true;
    lock.unlock();
    state_->work_cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread(std::move(task)).detach();
}

bool ReusableThread::try_run(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) {
    std::thread(serve, state_).detach();
    state_->started = true;
  }
  if (state_->busy) return false;
  state_->task = std::move(task);
  state_->busy = true;
  lock.unlock();
  state_->work_cv.notify_one();
  return true;
}

}  // namespace offload_core::offload
