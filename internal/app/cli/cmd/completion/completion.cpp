#include "internal/app/cli/cmd/completion/completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "internal/app/cli/fs/fs.h"
#include "platform/file/file.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::completion {

namespace {

constexpr const char* kProgram = "tarnwick";

// Both scripts ask the program itself for candidates: the words typed so
// far, run with --generate-bash-completion.
std::string Header(const std::string& prog) {
  return "# Shell completion for " + prog + ".\n"
         "#\n"
         "# Candidates come from " + prog + " itself: the words typed so far are run with\n"
         "# --generate-bash-completion, and the program prints what may follow.\n"
         "# Installed by \"" + prog + " completion install\".\n";
}

// The parts of each script around the header and the program's name.
constexpr const char* kBashTop = "#!/bin/bash\n";
constexpr const char* kBashName = "\nPROG=\"";
// Starts with the quote that closes PROG=" from kBashName, so the two must stay next to each
// other. The script runs the words before the cursor and adds the current word only if it starts
// with '-'. Errors of that run are discarded, and compgen keeps the candidates that begin with the
// current word.
constexpr const char* kBash =
    "\"\n"
    "[ -z \"$PROG\" ] && PROG=\"$(basename \"${BASH_SOURCE[0]}\")\"\n"
    "\n"
    "_cli_bash_autocomplete() {\n"
    "  if [[ \"${COMP_WORDS[0]}\" == \"source\" ]]; then\n"
    "    return 0\n"
    "  fi\n"
    "  local cur words_before opts\n"
    "  COMPREPLY=()\n"
    "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
    "  words_before=(\"${COMP_WORDS[@]:0:COMP_CWORD}\")\n"
    "  if [[ \"$cur\" == -* ]]; then\n"
    "    opts=$(\"${words_before[@]}\" \"$cur\" --generate-bash-completion 2>/dev/null)\n"
    "  else\n"
    "    opts=$(\"${words_before[@]}\" --generate-bash-completion 2>/dev/null)\n"
    "  fi\n"
    "  COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n"
    "  return 0\n"
    "}\n"
    "\n"
    "complete -o bashdefault -o default -o nospace -F _cli_bash_autocomplete \"$PROG\"\n"
    "unset PROG\n";

constexpr const char* kZshTop = "#!/bin/zsh\n";
constexpr const char* kZshName = "\nPROG=";
// The program's output is split into one candidate per line. If the first is empty, file names are
// offered instead.
constexpr const char* kZsh =
    "\n"
    "#compdef $PROG\n"
    "\n"
    "_cli_zsh_autocomplete() {\n"
    "  local -a opts\n"
    "  local cur\n"
    "  cur=${words[-1]}\n"
    "  if [[ \"$cur\" == -* ]]; then\n"
    "    opts=(\"${(@f)$(_CLI_ZSH_AUTOCOMPLETE_HACK=1 ${words[1,-2]} ${cur} "
    "--generate-bash-completion 2>/dev/null)}\")\n"
    "  else\n"
    "    opts=(\"${(@f)$(_CLI_ZSH_AUTOCOMPLETE_HACK=1 ${words[1,-2]} "
    "--generate-bash-completion 2>/dev/null)}\")\n"
    "  fi\n"
    "  if [[ \"${opts[1]}\" != \"\" ]]; then\n"
    "    _describe 'values' opts\n"
    "  else\n"
    "    _files\n"
    "  fi\n"
    "}\n"
    "\n"
    "compdef _cli_zsh_autocomplete $PROG\n";

// A change to any piece changes the expected text, so removeCompletionScript then refuses scripts
// installed before it. The map's order also sets the order of the names in the "unknown type"
// message.
std::map<std::string, std::string> Scripts() {
  const std::string prog = kProgram;
  return {{"bash", kBashTop + Header(prog) + kBashName + prog + kBash},
          {"zsh", kZshTop + Header(prog) + kZshName + prog + kZsh}};
}

Error WriteScript(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fs::SysError("open", path);
  if (file::WriteAll(fd, text) != 0) {
    Error err = fs::SysError("write", path);
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return fs::SysError("close", path);
  return Error();
}

// The default directory is worked out from $SHELL and $HOME when the flag is built, not when the
// command runs.
Flag getCommonFlags() {
  return Flag::String("prefix", "the `path` to install the completion script", getCompletionDirForType(getShell()))
      .Alias("p");
}

}  // namespace

// Gives the last path element of $SHELL: "/bin/bash" and "/bin/bash/" both give "bash". An unset
// or empty variable gives ".", which getScriptFromType then rejects as an unknown type.
std::string getShell() {
  const char* env = std::getenv("SHELL");
  std::string shell = env != nullptr ? env : "";
  if (shell.empty()) return ".";
  while (shell.size() > 1 && shell.back() == '/') shell.pop_back();
  // Without this case the code below would cut "/" down to an empty name.
  if (shell == "/") return shell;
  const size_t slash = shell.rfind('/');
  return slash == std::string::npos ? shell : shell.substr(slash + 1);
}

// For "zsh" and a home of "/home/u" this gives "/home/u/.local/zsh_completion.d".
std::string getCompletionDirForType(const std::string& type) {
  const char* home = std::getenv("HOME");
  return fs::Join({home != nullptr ? home : "", ".local", type + "_completion.d"});
}

Result<std::string> getScriptFromType(const std::string& type) {
  auto scripts = Scripts();
  if (auto it = scripts.find(type); it != scripts.end()) return it->second;
  std::vector<std::string> known;
  for (const auto& [name, _] : scripts) known.push_back(name);
  return Error(fmt::Sprintf("unknown type: %s please use: %s", type, fmt::V(known)));
}

Error installCompletion(const std::string& type, const std::string& prefix) {
  auto script = getScriptFromType(type);
  // An unsupported shell ends the call here, before a directory or file is created.
  if (!script) return script.error();
  struct stat st {};
  // Only a missing prefix is created. Other stat failures do not stop the install at this point;
  // WriteScript still tries to open the file.
  if (::stat(prefix.c_str(), &st) != 0 && errno == ENOENT) {
    std::cout << "Creating " << prefix << "\n\n";
    if (Error err = fs::EnsureDir(prefix, 0700); err) return err;
  }
  const std::string path = fs::Join({prefix, kProgram});
  if (Error err = WriteScript(path, *script); err) {
    return Error::Wrap(err, "failed to write completion script");
  }
  // chmod is needed because the open mode is narrower and leaves the mode of an existing file as
  // it was.
  if (::chmod(path.c_str(), 0755) != 0) return fs::SysError("chmod", path);
  std::cout << "If needed please configure your ~/." << type << "rc with:\n"
            << "\n  if test -d " << prefix << "; then\n    for f in " << prefix
            << "/* ; do\n      . $f\n    done\n  fi\n\n"
            << "Successfully installed completion script to: " << path << "\n";
  return Error();
}

Error removeCompletionScript(const std::string& type, const std::string& prefix) {
  auto script = getScriptFromType(type);
  if (!script) return script.error();
  const std::string path = fs::Join({prefix, kProgram});
  std::cout << "Prepairing to remove: " << path << "\n";
  // Only what this program would install for this shell is removed: a
  // longer file is not it, so reading stops past the script's length.
  auto content = file::ReadFile(path, script->size());
  // A file over the limit is not a read failure: it exists but differs from the script, so it gets
  // the "changed since install" message below.
  const bool longer = !content && content.error().Is(file::ErrTooLarge());
  if (!content && !longer) return Error::Wrap(content.error(), "no completion script found");
  // longer must be tested first, because content holds an error and no text in that case.
  if (longer || *content != *script) {
    return Error(fmt::Sprintf("completion script: %s changed since install, or is not for %s; refusing to remove",
                              path, kProgram));
  }
  if (::unlink(path.c_str()) != 0) return fs::SysError("remove", path);
  std::cout << "Successfully removed completion script from: " << path << "\n";
  return Error();
}

namespace {

// install and remove: the shell's script under the prefix, a failure
// behind the command's own phrase.
Command ScriptCommand(std::string name, std::string usage, Error (*op)(const std::string&, const std::string&),
                      std::string failure) {
  // The failure text is moved into the action, which outlives this call. The shell is looked up
  // again when the action runs, so a given prefix changes only the directory, not the kind of
  // script.
  return Command{
      .name = std::move(name),
      .usage = std::move(usage),
      .flags = {getCommonFlags()},
      .action = [op, failure = std::move(failure)](CommandLine& ctx) -> Error {
        if (Error err = op(getShell(), ctx.String("prefix")); err) return Error::Wrap(err, failure);
        return Error();
      },
  };
}

}  // namespace

// Without a subcommand the action prints the script itself, so it can be used without installing a
// file.
Command GetCommand() {
  Command install = ScriptCommand("install", "install the completion script", installCompletion,
                                  "failed to install completion script");
  Command remove = ScriptCommand("remove", "remove the installed completion script", removeCompletionScript,
                                 "failed to remove completion script");
  return Command{
      .name = "completion",
      .usage = "install or uninstall bash or zsh completion script, shell type is determined from the $SHELL var",
      .subcommands = {install, remove},
      .action = [](CommandLine&) -> Error {
        auto script = getScriptFromType(getShell());
        if (!script) return script.error();
        std::cout << *script << "\n";
        return Error();
      },
  };
}

}  // namespace tarnwick::cli::cmd::completion
