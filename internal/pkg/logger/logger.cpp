/*
 * Writes log entries as JSON objects, one per line, and keeps a process-wide logger that is built
 * at most once. Log assembles the line privately and takes the mutex just to write it. The With
 * methods return changed copies that share the stream and the mutex of their source, so entries
 * from related loggers don't mix within a line. GetLogger picks the call's logger or the
 * process-wide one, building the latter when it is missing.
 */
#include "internal/pkg/logger/logger.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "platform/json/json.h"

namespace tarnwick::logger {

namespace {

// Guards g_global. Initialize holds it until its first entry is written, so nothing it calls may
// call Global or Initialize: the mutex is not recursive.
std::mutex g_global_mu;
std::shared_ptr<Logger> g_global;

Config ProductionConfig() {
  Config c = NewJSONDebugConfig();
  c.MinLevel = Level::Info;
  return c;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::DPanic:
      return "dpanic";
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
  }
  // Reached just for a number cast to Level that matches no enumerator.
  return "info";
}

Field String(std::string_view key, std::string_view value) { return Field{std::string(key), json::Quote(value)}; }

Field Number(std::string_view key, double value) {
  // A value that can't be formatted becomes null, which keeps the line valid JSON.
  return Field{std::string(key), json::FormatDouble(value).value_or("null")};
}

Logger::Logger(Config config, std::ostream& out)
    : config_(std::move(config)), out_(&out), mu_(std::make_shared<std::mutex>()) {}

std::shared_ptr<Logger> Logger::With(std::vector<Field> fields) const {
  auto l = std::make_shared<Logger>(*this);
  // New fields go after the inherited ones, and Log writes them in that order.
  l->fields_.insert(l->fields_.end(), fields.begin(), fields.end());
  return l;
}

std::shared_ptr<Logger> Logger::WithStacktraceAt(Level level) const {
  auto l = std::make_shared<Logger>(*this);
  l->stack_at_ = level;
  return l;
}

std::shared_ptr<Logger> Logger::WithCallerSkip(int skip) const {
  auto l = std::make_shared<Logger>(*this);
  l->caller_skip_ += skip;
  return l;
}

void Logger::Log(Level level, std::string_view message, const std::vector<Field>& fields,
                 SourceLocation where) const {
  if (!Enabled(level)) return;
  const EncoderConfig& e = config_.Encoder;
  std::string line = "{";
  bool first = true;
  // An empty key drops the entry's member, comma included, so a key is switched off by leaving it
  // empty in the configuration.
  auto add = [&](std::string_view key, std::string_view json) {
    if (key.empty()) return;
    if (!first) line += ',';
    first = false;
    json::AppendQuoted(line, key);
    line += ':';
    line += json;
  };
  add(e.LevelKey, json::Quote(LevelName(level)));
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  add(e.TimeKey, json::FormatDouble(now).value_or("0"));
  if (!config_.DisableCaller) {
    std::string file = where.file_name();
    // Keeps the last directory and the file name: "internal/pkg/logger/logger.cpp" becomes
    // "logger/logger.cpp". With a single directory, as in "a/b.cpp", no earlier slash is found and
    // the path stays whole.
    if (auto slash = file.find_last_of('/'); slash != std::string::npos) {
      auto prev = file.find_last_of('/', slash - 1);
      if (prev != std::string::npos) file = file.substr(prev + 1);
    }
    add(e.CallerKey, json::Quote(file + ":" + std::to_string(where.line())));
  }
  add(e.MessageKey, json::Quote(message));
  for (const auto& f : fields_) add(f.key, f.json);
  for (const auto& f : fields) add(f.key, f.json);
  // Without a threshold in stack_at_ no mark is written. The mark is the name of the calling
  // function.
  if (!config_.DisableStacktrace && stack_at_ && level >= *stack_at_) add(e.StacktraceKey, json::Quote(where.function_name()));
  line += '}';
  line += e.LineEnding;
  std::lock_guard lock(*mu_);
  *out_ << line;
  out_->flush();
}

Config NewJSONDebugConfig() {
  Config c;
  c.MinLevel = Level::Debug;
  c.Development = false;
  c.DisableCaller = false;
  c.DisableStacktrace = false;
  c.Sampling = SamplingConfig{100, 100};
  c.Encoding = "json";
  c.Encoder = EncoderConfig{
      .MessageKey = "msg",
      .LevelKey = "level",
      .TimeKey = "ts",
      .NameKey = "logger",
      .CallerKey = "caller",
      .FunctionKey = "",
      .StacktraceKey = "stacktrace",
      .LineEnding = "\n",
  };
  c.OutputPaths = {"stderr"};
  c.ErrorOutputPaths = {"stderr"};
  return c;
}

Result<std::shared_ptr<Logger>> NewJSONDebug(const std::vector<Option>& options) {
  auto l = std::make_shared<Logger>(NewJSONDebugConfig(), std::cerr);
  for (const auto& o : options) o(*l);
  return l;
}

Error Initialize(bool production) {
  std::lock_guard lock(g_global_mu);
  // The first call decides the settings: after Initialize(false), Initialize(true) succeeds but
  // leaves the debug logger in place.
  if (g_global) return {};
  // Options change a logger in place, while WithCallerSkip returns a copy, so the copy is assigned
  // back over the original.
  Option skip = [](Logger& l) { l = *l.WithCallerSkip(1); };
  std::shared_ptr<Logger> built;
  if (production) {
    built = std::make_shared<Logger>(ProductionConfig(), std::cerr);
    skip(*built);
  } else {
    auto r = NewJSONDebug({skip});
    if (!r) return r.error();
    built = *r;
  }
  g_global = built;
  // Shows up with the debug settings alone: Debug is -1, below the production minimum of Info, 0.
  g_global->Log(Level::Debug, "Logger Initialized");
  return {};
}

std::shared_ptr<Logger> Global() {
  std::lock_guard lock(g_global_mu);
  return g_global;
}

std::shared_ptr<Logger> GetLogger(const CallContext& ctx) {
  std::shared_ptr<Logger> l;
  // A call logger whose minimum is above Error, say DPanic (2 >= 3 is false), is passed over.
  if (ctx.logger && ctx.logger->Enabled(Level::Error)) {
    l = ctx.logger;
  } else {
    l = Global();
    if (!l) {
      // Global has released the mutex by now, so another thread may build the logger first;
      // Initialize then returns no error and the next Global finds that one.
      if (Error err = Initialize(false); err) {
        std::cerr << "unable to initialize default logger\n";
        std::exit(1);
      }
      l = Global();
      l->Log(Level::Warn, "Attempted to get logger, but logger was not initialized. Initialized a default logger.");
    }
  }
  // Works on copies, so the trace never leaks into the shared logger. Entries below Fatal lose the
  // stack mark.
  if (ctx.span_context) l = l->With({String("trace", *ctx.span_context)})->WithStacktraceAt(Level::Fatal);
  return l;
}

}  // namespace tarnwick::logger
