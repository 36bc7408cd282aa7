/*
 * Reads the settings from environment variables and prints them as a table. One field list drives
 * both, so a setting added there is read and printed alike.
 */
#include "internal/app/cli/cmd/common/envconfig.h"

#include "platform/term/table.h"

namespace tarnwick::cli::cmd::common {

namespace {
constexpr std::string_view kPrefix = "tarnwick";
}

const std::vector<envconfig::Field<EnvConfig>>& EnvConfigFields() {
  static const std::vector<envconfig::Field<EnvConfig>> fields = {
      {"User", "Username for direct login", false, &EnvConfig::User},
      {"Password", "Password for direct login", true, &EnvConfig::Password},
      {"Disable_TLS", "Disables TLS for RPC calls", false, &EnvConfig::Disable_TLS},
      {"Disable_Auth", "Disables all authentication", false, &EnvConfig::Disable_Auth},
      {"Insecure", "Turns off certificate verification for TLS", false, &EnvConfig::Insecure},
  };
  return fields;
}

std::string createEnvConfigName(std::string_view field) { return envconfig::VarName(kPrefix, field); }

Result<EnvConfig> GetEnvConfig() {
  EnvConfig cfg;
  if (auto err = envconfig::Process(kPrefix, cfg, EnvConfigFields()); err) return err;
  return cfg;
}

Error PrintEnvConfigValues(std::ostream& out) {
  auto cfg = GetEnvConfig();
  // Leaving before the table is built means a bad setting yields the error and no partial output.
  if (!cfg) return cfg.error();

  term::Table table;
  table.AddHeader({"NAME", "TYPE", "ENV VALUE", "ACTUAL VALUE", "DESCRIPTION"});
  for (const auto& f : EnvConfigFields()) {
    const std::string name = createEnvConfigName(f.name);
    // An unset variable and one set to the empty text both end up as "[not set]".
    const std::string raw = envconfig::Lookup(name).value_or("");
    std::string env_value = raw.empty() ? "[not set]" : raw;
    std::string actual = f.ValueText(*cfg);
    // Both columns are replaced, since the actual value would reveal the secret too. An unset
    // secret stays visible as "[not set]".
    if (f.secret && !raw.empty()) env_value = actual = "[hidden]";
    table.AddRow({name, f.TypeName(), env_value, actual, f.desc});
  }
  return table.Render(out);
}

}  // namespace tarnwick::cli::cmd::common
