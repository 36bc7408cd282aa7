#pragma once

// The `definition` group under `provision`: compute resource definitions.

#include <optional>
#include <string>
#include <vector>

#include "iamtypes.pb.h"
#include "internal/app/cli/config/config.h"
#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::provision::definitions {

// A new command object for the group, each call.
Command GetCommand();

Error create(const std::string& name, const std::string& provider, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices, const std::string& account, const std::string& realm);
Error deleteDefinition(const std::string& name, const std::string& account, const std::string& realm);
Error get(const std::string& name, const std::string& realm, const std::string& account);
Error list(bool inactive, const std::string& path, const std::string& account, const std::string& realm, bool jsonOutput);
Error update(const std::string& name, const std::string& provider, bool inactive, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices);

// The address of a definition or resource: the context's realm and first
// account (needed even when account is given), each replaced by a non-empty
// realm or account; path as given; no service or resource.
Result<api::v1::IamObject> provisionAddress(const config::Context& context, const std::string& path,
                                            const std::string& account, const std::string& realm);

// The provider number named by text: the one value name that contains the
// text upper-cased. Text found in no name or in several, and the
// unspecified provider, fail with "provider %s does not exist".
Result<int32_t> lookupProvider(const std::string& text);

}  // namespace tarnwick::cli::cmd::provision::definitions
