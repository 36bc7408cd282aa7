#pragma once

// Select Graphic Rendition codes the table renderer uses.

#include <string>
#include <string_view>

namespace tarnwick::term {

inline constexpr int kSgrDefault = 39;
inline constexpr int kSgrDarkGrey = 90;
inline constexpr int kSgrLightCyan = 96;

// text between the code's escape sequence and the reset sequence.
inline std::string Sgr(int code, std::string_view text) {
  return "\x1b[" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace tarnwick::term
