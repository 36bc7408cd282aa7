#pragma once

// Runs a built program (normally build/tarnwick) as a child process for an
// end-to-end test and captures what it did.
//
//   #include "tests/support/process.h"
//   using tarnwick::testing::Sandbox;
//
//   TEST(Frame, UnknownCommand) {
//     Sandbox box;                                   // fresh HOME and XDG_CONFIG_HOME
//     auto r = box.Run({"nosuch"});                  // runs TARNWICK_BINARY
//     EXPECT_EQ(r.out, "Command not found: nosuch\n");
//     EXPECT_EQ(r.status, 0);
//   }
//
//   auto r = box.Run({"workflow", "exec", "wf", "job", "sh"},
//                    {.env = {{"TARNWICK_COLOR", "yes"}}, .pty = true, .input = "ls\n"});
//
// The test target names the binary and depends on it:
//   tarnwick_tests(DEPS tests_support)
//   target_compile_definitions(<target> PRIVATE TARNWICK_BINARY="$<TARGET_FILE:tarnwick>")
//   add_dependencies(<target> tarnwick)
//
// The child's environment is the test's own without any TARNWICK_* or
// _CLI_* variable, with HOME and XDG_CONFIG_HOME pointing into the sandbox
// and TERM=xterm, then RunOptions::env on top (an empty optional unsets).
// Standard output and standard error are captured apart; with `pty` the
// child's standard input and output are a pseudo-terminal (raw: no echo, no
// line-ending translation, 24x80) and its standard error stays a pipe; the
// child gets it as its controlling terminal. A run that outlasts its timeout
// is killed and reported with timed_out (and status -1), so a hung binary
// fails the test instead of hanging it.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef TARNWICK_BINARY
#define TARNWICK_SUPPORT_BINARY TARNWICK_BINARY
#else
#define TARNWICK_SUPPORT_BINARY ""
#endif

namespace tarnwick::testing {

// Whether this build runs under AddressSanitizer (scripts/sanitize) or
// ThreadSanitizer. Their shadow memory reserves terabytes of address
// space, so a program built with one cannot start under a limit on its
// address space: tests that set one leave it out in such a build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_SHADOW_MEMORY 1
#endif
#endif
#ifdef TARNWICK_SHADOW_MEMORY
inline constexpr bool kShadowMemory = true;
#else
inline constexpr bool kShadowMemory = false;
#endif

struct RunOptions {
  // Set (or, with nullopt, unset) on top of the sandbox environment.
  std::map<std::string, std::optional<std::string>> env{};
  // Written to the child's standard input, which is then closed (without a
  // pty). Unset: standard input is /dev/null.
  std::optional<std::string> input{};
  bool pty = false;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Working directory of the child; empty: the sandbox root.
  std::string cwd{};
  // The program; empty: the sandbox's binary.
  std::string binary{};
};

struct RunResult {
  std::string out;  // standard output (the pty's output with `pty`)
  std::string err;  // standard error
  int status = -1;  // exit status; 128 + the signal for a killed child
  bool timed_out = false;
};

// Runs binary with args (args[0] is not included: the binary path is).
RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const RunOptions& options);

// A temporary directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh home for the program: ROOT/home as HOME and ROOT/config as
// XDG_CONFIG_HOME, both created empty.
class Sandbox {
 public:
  // The default is the binary of the including test (TARNWICK_BINARY).
  explicit Sandbox(std::string binary = TARNWICK_SUPPORT_BINARY);

  const std::string& Root() const { return root_.path(); }
  std::string Home() const { return Root() + "/home"; }
  std::string ConfigHome() const { return Root() + "/config"; }
  // Where the program keeps its contexts: CONFIG/tarnwick/config.yaml.
  std::string ConfigFile() const { return ConfigHome() + "/tarnwick/config.yaml"; }

  // Writes a file below the root (parents created); returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  // The file's content; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);

  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  // The environment a run starts from, before RunOptions::env.
  std::vector<std::string> BaseEnv() const;
  // The environment of a run: BaseEnv with RunOptions::env on top.
  std::vector<std::string> Env(const RunOptions& options) const;
  // The program a run starts: RunOptions::binary, else the sandbox's.
  const std::string& Binary(const RunOptions& options) const {
    return options.binary.empty() ? binary_ : options.binary;
  }

 private:
  std::string binary_;
  TempDir root_;
};

}  // namespace tarnwick::testing
