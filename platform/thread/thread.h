#pragma once

// Threads that start without throwing, on a stack of the size the task
// needs, and the process-wide bound on what each thread costs in address
// space.
//
//   auto t = thread::Start(512 << 10, [&] { pump(); });
//   if (!t) return t.error();   // "cannot start a thread: resource temporarily unavailable"
//   t->Join();                  // or Detach(); one still joinable is joined when destroyed

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "platform/error/error.h"

namespace tarnwick::thread {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  // Joins the thread this one held, if any, first.
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Joinable() const { return joinable_; }
  // Waits for the thread to end; nothing when there is none.
  void Join();
  // Lets the thread run on by itself.
  void Detach();

 private:
  friend Result<Thread> Start(std::size_t stackBytes, std::function<void()> fn);
  pthread_t id_{};
  bool joinable_ = false;
};

// Runs fn on a new thread whose stack holds stackBytes (rounded up to what
// the system accepts). When the system cannot start it (no memory or
// address space left, too many threads), fn is not run and the error says
// why.
Result<Thread> Start(std::size_t stackBytes, std::function<void()> fn);

// Caps malloc's per-thread arenas: each new thread may otherwise reserve an
// arena of 64 MiB of address space, which a process with many threads
// (gRPC's and our own) runs out of under a limit on its address space. Call
// at start-up, before any thread is started.
void CapMallocArenas();

}  // namespace tarnwick::thread
