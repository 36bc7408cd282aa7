#pragma once

// Terminal facilities: what the commands need of the terminal they run in.

#include <cstdint>
#include <string>

#include <termios.h>

#include "platform/error/error.h"

namespace tarnwick::term {

// Whether fd is a character device, as a terminal is. /dev/null is one too;
// pipes and regular files are not. This is the test the colour rule uses.
bool IsCharDevice(int fd);

// Whether fd is a terminal (it answers terminal queries).
bool IsTerminal(int fd);

// Wherever the program changes a terminal's settings (MakeRaw,
// ReadPassword), it keeps the former ones where a signal handler finds them
// until it has put them back: SIGINT, SIGTERM or SIGHUP in between restore
// them, and the process then ends as the signal ends it. A signal that was
// ignored when the first change was made stays ignored.

// The terminal settings saved by MakeRaw, to be given back to Restore.
struct State {
  termios saved{};
  // The handler's copy of saved, until Restore; 0 for none.
  uint64_t guard = 0;
};

// Puts the terminal of fd into raw mode: no echo, no line editing, no
// signal keys, no output processing. Returns the settings to restore.
Result<State> MakeRaw(int fd);

// Restores settings saved by MakeRaw.
Error Restore(int fd, const State& state);

// Reads one line from the terminal fd with echo switched off and returns it
// without its line ending; carriage returns are dropped and a backspace
// removes the byte before it. The terminal's settings are restored afterwards,
// also on failure and on a stop signal. Fails with the system's error text
// alone when fd is not a terminal ("inappropriate ioctl for device"), and
// with "EOF" when the input ends before anything was typed.
Result<std::string> ReadPassword(int fd);

struct WindowSize {
  uint16_t rows = 0;
  uint16_t cols = 0;
  uint16_t xpixels = 0;
  uint16_t ypixels = 0;
};

// The window size of the terminal fd; fails when fd is not a terminal.
Result<WindowSize> GetSize(int fd);

// Delivers window-size changes (SIGWINCH) to a waiting thread. Several may
// exist at once; each sees every change that happens while it lives.
class ResizeWatcher {
 public:
  ResizeWatcher();
  ~ResizeWatcher();
  ResizeWatcher(const ResizeWatcher&) = delete;
  ResizeWatcher& operator=(const ResizeWatcher&) = delete;

  // False when the watcher could not be set up (no pipe or too many
  // watchers); Wait then returns false at once.
  bool ok() const { return slot_ >= 0; }

  // Blocks until the window size changed (true) or Stop was called (false).
  // Changes that happened since the last Wait are reported once.
  bool Wait();

  // Wakes Wait for good; safe from any thread.
  void Stop();

 private:
  int slot_ = -1;
  int pipe_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
};

}  // namespace tarnwick::term
