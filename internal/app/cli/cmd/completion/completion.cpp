#include "internal/app/cli/cmd/completion/completion.h"

namespace tarnwick::cli::cmd::completion {

Command GetCommand() {
  Command c;
  c.name = "completion";
  c.usage = "install or uninstall bash or zsh completion script, shell type is determined from the $SHELL var";
  return c;
}

}  // namespace tarnwick::cli::cmd::completion
