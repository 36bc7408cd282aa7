#pragma once

// Natural-order comparison of texts, so that "job2" sorts before "job10".
//
// The texts are walked byte by byte. A decimal digit is less than any other
// byte; other bytes compare by value. Where both texts start a run of
// digits, the runs compare by value: leading zeros skipped, fewer remaining
// digits is less, equal lengths compare digit by digit, and on equal value
// fewer leading zeros is less. A text that ends first is less.

#include <string_view>

namespace tarnwick::natural {

// Negative, zero or positive as a sorts before, with or after b.
int Compare(std::string_view a, std::string_view b);

inline bool Less(std::string_view a, std::string_view b) { return Compare(a, b) < 0; }

}  // namespace tarnwick::natural
