/*
 * Checks a command's positional words and settles its JSON and colour switches. The Verify
 * functions look for misplaced flags before they count, so that error wins over a wrong count;
 * DemandArgs only counts and ends the process itself. The two switches look at all levels in the
 * command's lineage instead of its own alone.
 */
#include "internal/app/cli/cmd/common/args.h"

#include <unistd.h>

#include "platform/fmt/fmt.h"
#include "platform/term/term.h"

namespace tarnwick::cli::cmd::common {

namespace {

Error FlagsAfterArguments(const CommandLine& ctx) {
  for (const auto& a : ctx.Args()) {
    // A lone "-" is refused too, while an empty word passes.
    if (!a.empty() && a[0] == '-') return Error("flags should be specified before arguments");
  }
  return {};
}

Error TooFew(const CommandLine& ctx, int min) {
  ctx.ShowHelp();
  return Error(fmt::Sprintf("expecting at least %d argument(s), got %d", min, ctx.NArg()));
}

}  // namespace

Error VerifyArg(const CommandLine& ctx, int n) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  if (static_cast<int>(ctx.NArg()) != n) {
    ctx.ShowHelp();
    return Error(fmt::Sprintf("expecting %d argument(s), got %d", n, ctx.NArg()));
  }
  return {};
}

Error VerifyMinArgs(const CommandLine& ctx, int min) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  if (static_cast<int>(ctx.NArg()) < min) return TooFew(ctx, min);
  return {};
}

Error VerifyArgRange(const CommandLine& ctx, int min, int max) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  const int n = static_cast<int>(ctx.NArg());
  if (n < min) return TooFew(ctx, min);
  // No help here, unlike the too-few case; -1 turns the upper limit off.
  if (max != -1 && n > max) return Error("too many arguments");
  return {};
}

void DemandArgs(const CommandLine& ctx, std::size_t n) {
  if (ctx.NArg() == n) return;
  ctx.ShowHelp();
  cli::Exit(1);
}

bool IsJSONFlagSet(const CommandLine& ctx) {
  for (const CommandLine* c : ctx.Lineage()) {
    if (c->IsSet("json")) return true;
    for (const auto& a : c->Args()) {
      if (a == "--json") return true;
    }
  }
  return false;
}

bool ShouldPrintColor(const CommandLine& ctx) {
  std::string value;
  for (const CommandLine* c : ctx.Lineage()) {
    std::string v = c->String("color");
    // Lineage runs from the command up to the root, so a later non-empty value replaces an earlier
    // one: "no" on the command and "yes" on the root gives "yes".
    if (!v.empty()) value = std::move(v);
  }
  if (value.empty() || value == "auto") return term::IsCharDevice(STDOUT_FILENO);
  return value == "yes" || value == "true";
}

}  // namespace tarnwick::cli::cmd::common
