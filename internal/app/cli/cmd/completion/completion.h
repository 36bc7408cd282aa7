#pragma once

// The `completion` command group: prints, installs and removes the shell
// completion script for bash or zsh, the shell taken from $SHELL.

#include <string>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::completion {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

// The last element of $SHELL ("." when unset or empty).
std::string getShell();
// $HOME/.local/<type>_completion.d
std::string getCompletionDirForType(const std::string& type);
// The script for the shell type, or "unknown type: ..." for another shell.
Result<std::string> getScriptFromType(const std::string& type);
Error installCompletion(const std::string& type, const std::string& prefix);
Error removeCompletionScript(const std::string& type, const std::string& prefix);

}  // namespace tarnwick::cli::cmd::completion
