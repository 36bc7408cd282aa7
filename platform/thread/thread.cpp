#include "platform/thread/thread.h"

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "platform/file/file.h"

namespace tarnwick::thread {

namespace {

// A few arenas keep threads from queueing on one lock; more only cost
// address space.
constexpr int kMallocArenas = 4;

void* run(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

std::size_t stackSize(std::size_t want) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  if (want < static_cast<std::size_t>(PTHREAD_STACK_MIN)) want = PTHREAD_STACK_MIN;
  return (want + unit - 1) / unit * unit;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) { other.joinable_ = false; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    id_ = other.id_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (!joinable_) return;
  joinable_ = false;
  ::pthread_join(id_, nullptr);
}

void Thread::Detach() {
  if (!joinable_) return;
  joinable_ = false;
  ::pthread_detach(id_);
}

Result<Thread> Start(std::size_t stackBytes, std::function<void()> fn) {
  auto fail = [](int err) { return Error("cannot start a thread: " + file::ErrnoText(err)); };
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return fail(err);
  int err = ::pthread_attr_setstacksize(&attr, stackSize(stackBytes));
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  Thread t;
  if (err == 0) err = ::pthread_create(&t.id_, &attr, run, task.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) return fail(err);
  task.release();  // the thread's own now
  t.joinable_ = true;
  return t;
}

void CapMallocArenas() { (void)::mallopt(M_ARENA_MAX, kMallocArenas); }

}  // namespace tarnwick::thread
