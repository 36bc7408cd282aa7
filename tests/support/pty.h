#pragma once

// A built program on a pseudo-terminal that the test drives step by step:
// it waits for what the program writes, types, sends signals and reads the
// terminal's settings, also after the program has ended.
//
//   PtySession s(box, {"secret", "put", "db"});
//   ASSERT_TRUE(s.WaitFor("Enter your secret value: "));
//   ASSERT_TRUE(s.WaitForSettings([](const termios& t) { return !(t.c_lflag & ECHO); }));
//   s.Signal(SIGTERM);
//   int status = s.Wait();                        // waitpid's status
//   EXPECT_TRUE(WIFSIGNALED(status));
//   EXPECT_EQ(s.Settings().c_lflag, s.Initial().c_lflag);
//
// The terminal starts in the system's default (cooked) settings, 24x80, as
// the program's controlling terminal and its standard input, output and
// error. The test keeps the terminal's own side open, so its settings stay
// readable once the program is gone. Every wait ends, by its timeout at
// the latest.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace tarnwick::testing {

class PtySession {
 public:
  // Starts the sandbox's program (or options.binary) with args, in the
  // sandbox's environment with options.env on top, in its root.
  PtySession(const Sandbox& box, const std::vector<std::string>& args, const RunOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // False when the terminal or the process could not be made.
  bool ok() const { return pid_ > 0; }

  // Waits until the output holds text; false when the program ended first
  // or the timeout passed.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the terminal's settings satisfy the test; false at the
  // timeout.
  bool WaitForSettings(const std::function<bool(const termios&)>& test,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // What the program wrote so far.
  const std::string& Output() const { return out_; }
  // Bytes as typed on the keyboard.
  void Type(std::string_view bytes);
  // Sends the signal to the program.
  void Signal(int sig);
  // Waits for the program's end and returns waitpid's status; -1 when it
  // outlasted the timeout and was killed.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The terminal's settings now, and before the program started.
  termios Settings() const;
  const termios& Initial() const { return initial_; }

 private:
  void Drain();

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;  // waitpid's, once reaped_
  termios initial_{};
  std::string out_;
};

}  // namespace tarnwick::testing
