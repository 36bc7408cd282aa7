#pragma once

// Whether the call stack is near its end, for the parser and the executor
// to stop with an error instead of overflowing it: control structures
// nested in recursive templates, or deep parentheses in a build with large
// frames (sanitizers), get there well before the engine's depth limits.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace tarnwick::gotemplate {

// A quarter of the thread's stack stays for the work under the last check;
// zero when the stack is unknown.
inline uintptr_t StackFloor() {
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(low) + size / 4;
  }();
  return floor;
}

inline bool StackExhausted() {
  uintptr_t floor = StackFloor();
  return floor != 0 && reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

}  // namespace tarnwick::gotemplate
