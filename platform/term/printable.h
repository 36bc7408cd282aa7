#pragma once

// Text from a peer (the cluster, the identity provider) shown on a terminal
// cannot drive it: control characters are written as escapes, so a name or
// an error text cannot retitle the window, clear the screen or forge table
// rows. Output to a file or a pipe stays byte for byte.
//
//   std::cout << term::ForScreen(status.error_message()) << "\n";
//   term::Printable("a\x1b]0;owned\x07" "b", false)   // "a\\x1b]0;owned\\ab"

#include <string>
#include <string_view>

namespace tarnwick::term {

// The text with its control characters escaped: C0 controls and DEL as \a
// \b \f \n \r \t \v or \xNN, C1 controls (U+0080 to U+009F) as \u0080 to
// \u009f, and bytes that are not UTF-8 as \xNN. With keep_lines, tab and
// newline stay as they are. Everything else, the backslash included, is
// kept.
std::string Printable(std::string_view text, bool keep_lines);

// Whether Printable would change the text.
bool NeedsEscapes(std::string_view text, bool keep_lines);

// Whether standard output is a terminal; looked at once.
bool StdoutIsTerminal();

// Printable(text, keep_lines) when standard output is a terminal, else the
// text unchanged.
std::string ForScreen(std::string_view text, bool keep_lines = true);

// Whether standard error is a terminal; looked at once.
bool StderrIsTerminal();

// ForScreen for text that goes to standard error.
std::string ForErrorScreen(std::string_view text, bool keep_lines = true);

}  // namespace tarnwick::term
