// The template engine on its own: parsing and running a template over a
// fixed data set (nesting, huge and odd numbers, invalid UTF-8, a
// function), with a choice of delimiters and missing-key option.
//
// Input: one byte choosing the delimiters and the option, then the
// template written with "{{" and "}}", which are swapped for the chosen
// delimiters.

#include <string>
#include <utility>
#include <vector>

#include "platform/gotemplate/template.h"
#include "tests/fuzz/fuzz.h"

namespace {

using tarnwick::gotemplate::Function;
using tarnwick::gotemplate::List;
using tarnwick::gotemplate::Map;
using tarnwick::gotemplate::Template;
using tarnwick::gotemplate::Value;

Value Data() {
  Map image{{Value::String("tag"), Value::String("1.2")}, {Value::String("name"), Value::String("app")}};
  Map m{{Value::String("zeta"), Value::Int(1)}, {Value::String("alpha"), Value::Int(2)}};
  // A list nested 60 deep and a map 60 deep.
  Value deep = Value::ListOf(List{Value::Int(1)});
  for (int i = 0; i < 60; ++i) deep = Value::ListOf(List{deep, Value::String("x")});
  Value deepm = Value::String("leaf");
  for (int i = 0; i < 60; ++i) deepm = Value::MapOf(Map{{Value::String("a"), deepm}});
  List big;
  for (int i = 0; i < 3000; ++i) big.push_back(Value::Int(i));
  Function add{
      {tarnwick::gotemplate::ArgType::Int, tarnwick::gotemplate::ArgType::Int},
      false,
      [](const std::vector<Value>& a) -> tarnwick::Result<Value> { return Value::Int(a[0].AsInt() + a[1].AsInt()); }};
  Map top{
      {Value::String("x"), Value::Int(3)},
      {Value::String("s"), Value::String("hi\xff\xe2\x82")},
      {Value::String("f"), Value::Float(1.5)},
      {Value::String("u"), Value::Uint(18446744073709551615ULL)},
      {Value::String("t"), Value::Bool(true)},
      {Value::String("no"), Value::Bool(false)},
      {Value::String("empty"), Value::String("")},
      {Value::String("null"), Value::Nil()},
      {Value::String("image"), Value::MapOf(image)},
      {Value::String("list"), Value::ListOf(List{Value::String("a"), Value::String("b"), Value::Nil()})},
      {Value::String("nums"), Value::ListOf(List{Value::Int(1), Value::Int(2), Value::Int(3)})},
      {Value::String("none"), Value::ListOf(List{})},
      {Value::String("m"), Value::MapOf(m)},
      {Value::String("html"), Value::String("<a href=\"x\">O'Neil & co</a>\x01\x7f")},
      {Value::String("deep"), deep},
      {Value::String("deepm"), deepm},
      {Value::String("big"), Value::ListOf(big)},
      {Value::String("add"), Value::FuncOf(add)},
  };
  return Value::MapOf(top);
}

const std::vector<std::pair<std::string, std::string>>& Delims() {
  static const std::vector<std::pair<std::string, std::string>> delims = {
      {"", ""},         {"%{{", "}}%"},
      {"${{", "}}$"},   {"<", ">"},
      {"{", "}"},       {"[[", "]]"},
      {"{{", "{{"},     {"}}", "{{"},
      {"\xff", "\xfe"}, {"-", "-"},
      {"/*", "*/"},     {"(", ")"},
      {"|", "|"},       {"\xe2\x82\xac", "\xe2\x82"}};
  return delims;
}

// The text with "{{" and "}}" written in the chosen delimiters.
std::string Redelimit(std::string_view text, const std::pair<std::string, std::string>& d) {
  if (d.first.empty()) return std::string(text);
  std::string moved;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "{{") == 0) {
      moved += d.first;
      i += 2;
    } else if (text.compare(i, 2, "}}") == 0) {
      moved += d.second;
      i += 2;
    } else {
      moved += text[i++];
    }
  }
  return moved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const Value data = Data();
  if (size == 0) return 0;
  const size_t k = bytes[0];
  const auto& d = Delims()[(k / 3) % Delims().size()];
  const std::string text = Redelimit(tarnwick::fuzz::Text(bytes + 1, size - 1), d);
  Template t("fuzz");
  t.Delims(d.first, d.second);
  static const char* const options[] = {"missingkey=invalid", "missingkey=zero", "missingkey=error"};
  (void)t.Option(options[k % 3]);
  if (t.Parse(text)) return 0;
  std::string out;
  (void)t.Execute(out, data);
  return 0;
}
