#pragma once

// The structured logger of the server side: one JSON object per entry on
// standard error. The client links the package but never creates the
// process-wide logger, so nothing here runs in a client command.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::logger {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 lacks the builtin that libstdc++'s source_location needs;
// the older builtins give the same three facts.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    SourceLocation l;
    l.file_ = file;
    l.line_ = line;
    l.function_ = function;
    return l;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return static_cast<unsigned>(line_); }
  constexpr const char* function_name() const { return function_; }

 private:
  const char* file_ = "";
  int line_ = 0;
  const char* function_ = "";
};
#endif

enum class Level { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// "debug", "info", "warn", "error", "dpanic", "panic", "fatal".
std::string_view LevelName(Level level);

struct EncoderConfig {
  std::string MessageKey;
  std::string LevelKey;
  std::string TimeKey;
  std::string NameKey;
  std::string CallerKey;
  std::string FunctionKey;  // empty: not written
  std::string StacktraceKey;
  std::string LineEnding;
  // The encoders, by what they write.
  bool LowercaseLevels = true;
  bool EpochSecondsTime = true;
  bool SecondsDuration = true;
  bool ShortCaller = true;
};

struct SamplingConfig {
  int Initial = 0;
  int Thereafter = 0;
};

struct Config {
  Level MinLevel = Level::Info;
  bool Development = false;
  bool DisableCaller = false;
  bool DisableStacktrace = false;
  std::optional<SamplingConfig> Sampling;
  std::string Encoding;
  EncoderConfig Encoder;
  std::vector<std::string> OutputPaths;
  std::vector<std::string> ErrorOutputPaths;
};

// One key and its value, already in JSON form (a quoted text, a number).
struct Field {
  std::string key;
  std::string json;
};
Field String(std::string_view key, std::string_view value);
Field Number(std::string_view key, double value);

class Logger {
 public:
  Logger(Config config, std::ostream& out);

  bool Enabled(Level level) const { return level >= config_.MinLevel; }
  // A logger that adds the fields to each of its entries.
  std::shared_ptr<Logger> With(std::vector<Field> fields) const;
  // Entries at this level and above carry the stack mark.
  std::shared_ptr<Logger> WithStacktraceAt(Level level) const;
  // Frames of the call site skipped when the caller is written.
  std::shared_ptr<Logger> WithCallerSkip(int skip) const;

  void Log(Level level, std::string_view message, const std::vector<Field>& fields = {},
           SourceLocation where = SourceLocation::current()) const;

  const Config& GetConfig() const { return config_; }

 private:
  Config config_;
  std::ostream* out_;
  std::shared_ptr<std::mutex> mu_;
  std::vector<Field> fields_;
  std::optional<Level> stack_at_;
  int caller_skip_ = 0;
};

using Option = std::function<void(Logger&)>;

// The settings of the debug logger: every level, JSON, sampled 100/100,
// written to standard error.
Config NewJSONDebugConfig();
// A logger from NewJSONDebugConfig with the options applied.
Result<std::shared_ptr<Logger>> NewJSONDebug(const std::vector<Option>& options = {});

// Builds the process-wide logger once (the production settings when asked,
// else the debug ones); no error when it exists already.
Error Initialize(bool production);

// The process-wide logger; null until Initialize.
std::shared_ptr<Logger> Global();

// What a call carries that the logger looks at.
struct CallContext {
  std::shared_ptr<Logger> logger;          // set by an interceptor, if any
  std::optional<std::string> span_context;  // of the call's tracing span
};

// The call's own logger when it logs errors, else the process-wide one
// (built with the debug settings when missing), with the call's trace.
std::shared_ptr<Logger> GetLogger(const CallContext& ctx);

}  // namespace tarnwick::logger
