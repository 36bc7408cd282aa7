#pragma once

// The printing behind print, println, printf and the output of actions,
// with Go's fmt rules: how values print by default, how verbs, flags,
// width and precision apply, and the "%!" forms for misfits.
//
// The Append forms add to out and stop once out is longer than limit,
// returning false; what was written until then stays (a little past the
// limit at most: one padding or one number's digits).

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/value.h"

namespace tarnwick::gotemplate {

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// fmt.Sprint: operands in their default form, a blank between two operands
// when neither is a text.
bool AppendSprint(std::string& out, std::span<const Value> args, size_t limit = kNoLimit);
// One operand of AppendSprint.
bool AppendPrint(std::string& out, const Value& v, size_t limit = kNoLimit);
// fmt.Sprintln: blanks between all operands, a newline at the end.
bool AppendSprintln(std::string& out, std::span<const Value> args, size_t limit = kNoLimit);
// fmt.Sprintf.
bool AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args,
                   size_t limit = kNoLimit);

std::string Sprint(const std::vector<Value>& args);
std::string Sprintf(std::string_view format, const std::vector<Value>& args);

}  // namespace tarnwick::gotemplate
