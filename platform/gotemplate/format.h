#pragma once

// The printing behind print, println, printf and the output of actions,
// with Go's fmt rules: how values print by default, how verbs, flags,
// width and precision apply, and the "%!" forms for misfits.

#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/value.h"

namespace tarnwick::gotemplate {

// fmt.Sprint: operands in their default form, a blank between two operands
// when neither is a text.
std::string Sprint(const std::vector<Value>& args);
// fmt.Sprintln: blanks between all operands, a newline at the end.
std::string Sprintln(const std::vector<Value>& args);
// fmt.Sprintf.
std::string Sprintf(std::string_view format, const std::vector<Value>& args);

// strconv.Quote, and QuoteToASCII when ascii_only.
std::string Quote(std::string_view s, bool ascii_only = false);

// A float in its default form (%v): the shortest digits that read back as
// the same number, in exponent form when the decimal exponent is below -4
// or at least 6 (1e+06, 1e-05), as Go prints them.
std::string FormatFloat(double d);

}  // namespace tarnwick::gotemplate
