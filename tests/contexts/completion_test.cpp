/*
 * Tests printing, installing and removing the shell completion script, and finally runs the
 * installed script in bash. The shell is chosen through the SHELL variable, which also decides the
 * default install directory. Removal compares the file with the script for the current shell and
 * refuses when they differ, so the install tests change the file step by step and check what
 * survives. Expected texts are built from paths inside the sandbox.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "tests/contexts/harness.h"

namespace tarnwick::contexts_test {
namespace {

// nullopt runs the program without SHELL, as distinct from an empty SHELL; UnknownShells covers
// both.
RunOptions Shell(std::optional<std::string> shell) { return RunOptions{.env = {{"SHELL", std::move(shell)}}}; }

// Returns 0 when stat fails, which the tests use as "does not exist". The mask drops the file type
// but keeps the permission and special bits.
mode_t Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The advice printed by a successful install: a snippet for the shell's rc file that sources each
// file in the directory.
std::string Configure(const std::string& shell, const std::string& prefix) {
  return "If needed please configure your ~/." + shell + "rc with:\n\n  if test -d " + prefix +
         "; then\n    for f in " + prefix + "/* ; do\n      . $f\n    done\n  fi\n\n";
}

TEST(Completion, PrintsTheScriptOfTheShell) {
  Sandbox box;
  RunResult bash = box.Run({"completion"}, Shell("/bin/bash"));
  EXPECT_EQ(bash.status, 0);
  EXPECT_EQ(bash.out.rfind("#!/bin/bash\n", 0), 0u) << bash.out;
  EXPECT_NE(bash.out.find("PROG=\"tarnwick\"\n"), std::string::npos);
  // The script ends in a newline of its own and printing adds another; the installed file lacks
  // the added one.
  EXPECT_EQ(bash.out.substr(bash.out.size() - 2), "\n\n");
  // Trailing slashes do not count.
  RunResult zsh = box.Run({"completion"}, Shell("/usr/local/bin/zsh/"));
  EXPECT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.out.rfind("#!/bin/zsh\n", 0), 0u) << zsh.out;
  EXPECT_NE(zsh.out.find("PROG=tarnwick\n#compdef $PROG\n"), std::string::npos);
}

TEST(Completion, UnknownShells) {
  Sandbox box;
  // An unset and an empty SHELL both come out as type ".".
  for (const auto& [shell, type] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"/usr/bin/fish", "fish"}, {std::nullopt, "."}, {"", "."}}) {
    const std::string unknown = "unknown type: " + type + " please use: [bash zsh]";
    ExpectFailure(box.Run({"completion"}, Shell(shell)), ErrorLine(unknown));
    ExpectFailure(box.Run({"completion", "install"}, Shell(shell)),
                  ErrorLine("failed to install completion script: " + unknown));
    // No "Prepairing to remove" line is expected here, unlike the failures in InstallAndRemove:
    // the shell is rejected before a path is announced.
    RunResult remove = box.Run({"completion", "remove"}, Shell(shell));
    ExpectFailure(remove, ErrorLine("failed to remove completion script: " + unknown));
  }
  // Without a known shell the default directory is named after the ".".
  RunResult help = box.Run({"completion", "install", "--help"}, Shell(std::nullopt));
  EXPECT_NE(help.out.find(box.Home() + "/.local/._completion.d"), std::string::npos) << help.out;
}

// One sequence on a single sandbox; each step depends on the file state left by the one before, so
// the order cannot be changed.
TEST(Completion, InstallAndRemove) {
  Sandbox box;
  const std::string prefix = box.Home() + "/.local/bash_completion.d";
  const std::string script = prefix + "/tarnwick";
  // "Creating" appears only when the directory was missing; the second install below must not
  // print it.
  ExpectSuccess(box.Run({"completion", "install"}, Shell("/bin/bash")),
                "Creating " + prefix + "\n\n" + Configure("bash", prefix) +
                    "Successfully installed completion script to: " + script + "\n");
  // The directory is private to the user, while the script is readable and executable for
  // everyone.
  EXPECT_EQ(Mode(prefix), 0700u);
  EXPECT_EQ(Mode(script), 0755u);
  EXPECT_EQ(Sandbox::ReadFile(script) + "\n", box.Run({"completion"}, Shell("/bin/bash")).out);

  // Into an existing directory, over a file of another mode.
  ASSERT_EQ(chmod(script.c_str(), 0600), 0);
  ExpectSuccess(box.Run({"completion", "install"}, Shell("/bin/bash")),
                Configure("bash", prefix) + "Successfully installed completion script to: " + script + "\n");
  // The file had been set to 0600. Opening an existing file for writing keeps its mode, so the
  // install has to set 0755 itself.
  EXPECT_EQ(Mode(script), 0755u);

  // Only the script of the current shell, unchanged, is removed.
  ExpectFailure(box.Run({"completion", "remove"}, Shell("/bin/zsh")),
                "Prepairing to remove: " + box.Home() + "/.local/zsh_completion.d/tarnwick\n" +
                    ErrorLine("failed to remove completion script: no completion script found: open " + box.Home() +
                              "/.local/zsh_completion.d/tarnwick: no such file or directory"));
  // The path leads to the intact bash script, but the current shell is zsh, so the contents differ
  // and it is refused.
  ExpectFailure(box.Run({"completion", "remove", "-p", prefix}, Shell("/bin/zsh")),
                "Prepairing to remove: " + script + "\n" +
                    ErrorLine("failed to remove completion script: completion script: " + script +
                              " changed since install, or is not for tarnwick; refusing to remove"));
  // Paths for WriteFile start at the sandbox root, hence "home/". One added line is enough to make
  // removal refuse.
  box.WriteFile("home/.local/bash_completion.d/tarnwick", Sandbox::ReadFile(script) + "# mine\n");
  EXPECT_EQ(box.Run({"completion", "remove"}, Shell("/bin/bash")).status, 1);
  // A mode other than 0 means the refused removal left the file in place.
  EXPECT_EQ(Mode(script) != 0, true);
  // An endless file is not read to its end.
  const std::string mine = Sandbox::ReadFile(script);
  ASSERT_EQ(unlink(script.c_str()), 0);
  // Reading /dev/zero has no end, so a removal that loaded the whole file before comparing would
  // hang here.
  ASSERT_EQ(symlink("/dev/zero", script.c_str()), 0);
  ExpectFailure(box.Run({"completion", "remove"}, Shell("/bin/bash")),
                "Prepairing to remove: " + script + "\n" +
                    ErrorLine("failed to remove completion script: completion script: " + script +
                              " changed since install, or is not for tarnwick; refusing to remove"));
  ASSERT_EQ(unlink(script.c_str()), 0);
  // Puts the edited script back, so the next install has to overwrite changed content before
  // removal can succeed.
  box.WriteFile("home/.local/bash_completion.d/tarnwick", mine);

  ASSERT_EQ(box.Run({"completion", "install"}, Shell("/bin/bash")).status, 0);
  ExpectSuccess(box.Run({"completion", "remove"}, Shell("/bin/bash")),
                "Prepairing to remove: " + script + "\nSuccessfully removed completion script from: " + script + "\n");
  EXPECT_EQ(Mode(script), 0u);
}

TEST(Completion, InstallWithPrefix) {
  Sandbox box;
  // Neither "deep" nor "er" exists yet, so the install must create the parents too, though it
  // announces only the full path.
  const std::string prefix = box.Root() + "/deep/er/zsh";
  ExpectSuccess(box.Run({"completion", "install", "--prefix", prefix}, Shell("/bin/zsh")),
                "Creating " + prefix + "\n\n" + Configure("zsh", prefix) +
                    "Successfully installed completion script to: " + prefix + "/tarnwick\n");
  EXPECT_EQ(Sandbox::ReadFile(prefix + "/tarnwick").rfind("#!/bin/zsh\n", 0), 0u);
  // A prefix that is a file cannot take the script.
  box.WriteFile("plain", "x");
  // `-p` is the short form of `--prefix`. The path exists, so the failure appears only when the
  // script is opened below it.
  RunResult r = box.Run({"completion", "install", "-p", box.Root() + "/plain"}, Shell("/bin/zsh"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": failed to install completion script: failed to write completion script: open " + box.Root() +
                       "/plain/tarnwick: not a directory\n"),
            std::string::npos)
      << r.out;
}

// The installed script, sourced by bash, asks the program for candidates.
TEST(Completion, BashScriptCompletesFromTheProgram) {
  if (system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  Sandbox box;
  ASSERT_EQ(box.Run({"completion", "install"}, Shell("/bin/bash")).status, 0);
  // Created in this order on purpose: the candidates below come back as prod, preview, which is
  // not alphabetical.
  ASSERT_EQ(box.Run({"context", "create", "prod", "h1", "https://id/realms/r", "cli"}).status, 0);
  ASSERT_EQ(box.Run({"context", "create", "preview", "h2", "https://id/realms/r", "cli"}).status, 0);
  // This directory goes first on PATH, so that the bare name `tarnwick` finds the binary under
  // test.
  const std::string bin_dir = std::string(TARNWICK_BINARY).substr(0, std::string(TARNWICK_BINARY).rfind('/'));
  const std::string script = box.Home() + "/.local/bash_completion.d/tarnwick";
  // Stands in for pressing Tab: sets the variables bash would set, calls the completion function
  // and prints the candidates one per line. `cword` counts from 0 with the program name as word 0,
  // so in "tarnwick context use pr" the word being completed is 3. The words are pasted into a
  // bash array, so '' makes an empty word.
  auto complete = [&](const std::string& words, int cword) {
    const std::string program = "source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                                std::to_string(cword) + "; _cli_bash_autocomplete; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return box.Run({"-c", program}, RunOptions{.env = {{"PATH", bin_dir + ":/usr/bin:/bin"}}, .binary = "/bin/bash"});
  };
  ExpectSuccess(complete("tarnwick con", 1), "context\n");
  ExpectSuccess(complete("tarnwick context use pr", 3), "prod\npreview\n");
  // Nothing is offered after a complete argument: printf with an empty array still prints one
  // newline.
  ExpectSuccess(complete("tarnwick context use prod ''", 4), "\n");
  ExpectSuccess(complete("tarnwick completion install --pre", 3), "--prefix\n");
  // Completion is for the registered program only.
  ExpectSuccess(box.Run({"-c", "source '" + script + "'; complete -p tarnwick"},
                        RunOptions{.binary = "/bin/bash"}),
                "complete -o bashdefault -o default -o nospace -F _cli_bash_autocomplete tarnwick\n");
}

}  // namespace
}  // namespace tarnwick::contexts_test
