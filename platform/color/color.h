#pragma once

// Coloured text on standard output, with one run-wide switch.
//
//   std::cout << color::Sprint(color::kRed, "failed") << "\n";
//   if (!rule_says_colour) color::SetNoColor(true);   // off for the whole run
//
// Sprint writes ESC "[" code "m" text ESC "[0m" when colour is on, else the
// text alone. Colour is on when the switch is not set and standard output
// supports colour (a terminal whose TERM is not "dumb"). Everything that
// colours output (tables included) asks Enabled(), so SetNoColor turns all
// of it off at once.

#include <string>
#include <string_view>

namespace tarnwick::color {

// SGR codes in use.
inline constexpr int kRed = 31;
inline constexpr int kDefault = 39;
inline constexpr int kDarkGray = 90;
inline constexpr int kLightCyan = 96;

// The run-wide switch: true turns colour off until the process ends (or it
// is set back).
void SetNoColor(bool no_color);
bool NoColor();

// Standard output is a terminal and TERM is not "dumb"; examined once.
bool StdoutSupportsColor();

// Colour is on: the switch is off and standard output supports colour.
bool Enabled();

// The text wrapped in the SGR code when Enabled(), else the text.
std::string Sprint(int code, std::string_view text);
// The text wrapped in the SGR code, whatever the switch says.
std::string Wrap(int code, std::string_view text);

}  // namespace tarnwick::color
