/*
 * Exercises the template engine through its public interface: a text is parsed, run against a
 * value, and the output or the whole error text is compared with what the language prescribes.
 * Most tests are tables handed to RunCases, which runs each row on a template of its own, so rows
 * share nothing but the read-only data. That data starts as JSON, and values JSON cannot express
 * (functions, unsigned numbers, maps with number or nil keys) are added to the converted map
 * before it is wrapped again. Tests of limits, delimiters, missing-key modes, repeated parsing and
 * nesting build their templates themselves, because they depend on settings or on several calls to
 * one object.
 */
#include "platform/gotemplate/template.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwick::gotemplate {
namespace {

// Test data written as JSON: whole numbers become ints, others floats.
Value FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value::Nil();
    case nlohmann::json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    // Signed and unsigned share one branch, so a whole number in the data is an engine int
    // whatever its sign. Data that needs an unsigned value has to add it with Value::Uint, as the
    // language corners do. Numbers beyond the range of int64_t would not keep their value here.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return Value::Int(j.get<int64_t>());
    // The spelling decides the kind: 2.0 is stored as a float by the JSON library and stays one
    // here, although it prints as 2. Writing it as 2 in the data would turn it into an int and
    // change what %T and eq make of it.
    case nlohmann::json::value_t::number_float:
      return Value::Float(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::String(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      List l;
      for (const auto& e : j) l.push_back(FromJSON(e));
      return Value::ListOf(std::move(l));
    }
    // Objects end here. The other kinds left over, binary and discarded values, do not come out of
    // parsing a text, since parse throws on malformed input by default. Keys are wrapped as engine
    // strings because an engine map is keyed by values, not by plain text.
    default: {
      Map m;
      for (const auto& [k, v] : j.items()) m[Value::String(k)] = FromJSON(v);
      return Value::MapOf(std::move(m));
    }
  }
}

// Expected outputs spell these values out, so a change here breaks rows in several tests. The four
// values empty, no, null and none are each false in a condition, but of different types. The names
// foo and missing must stay absent, and so must nope inside image and m: the missing-key rows
// depend on it. Backslashes pass through the raw string to the JSON parser, which turns \" into a
// plain quote.
const char* kData = R"({
  "x": 3, "s": "hi", "f": 1.5, "whole": 2.0, "big": 1000000.0, "tiny": 0.00001, "t": true, "no": false,
  "empty": "", "null": null,
  "image": {"tag": "1.2", "name": "app"},
  "list": ["a", "b", "c"], "nums": [1, 2, 3], "none": [],
  "m": {"zeta": 1, "alpha": 2, "mid": 3},
  "html": "<a href=\"x\">O'Neil & co</a>"
})";

// One table row. The texts are plain C strings, so a template ends at its first zero byte; a row
// that needs a NUL in its data has to write it as an escape of the template language, as the html
// NUL row does.
struct Case {
  const char* name;
  const char* text;
  const char* want;  // output, or the error text when fails is set
  bool fails = false;
};

// Builds a new template for each row, so definitions and variables of one row cannot satisfy the
// next. Funcs comes before Parse because function names are resolved while parsing: a later call
// would leave them undefined. The trace puts the row's name into each failure message, which
// otherwise would point at the same few lines for the whole table.
void RunCases(const std::vector<Case>& cases, const Value& data, const FuncMap& funcs = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Template t;
    t.Funcs(funcs);
    // Applies to every table, so a field missing from a map is an error there, and a <no value> in
    // an expected output comes from something else: a null that is present, index with an absent
    // key, or a template called without data. Being an ASSERT, a failure leaves this helper and
    // skips the remaining rows.
    ASSERT_FALSE(t.Option("missingkey=error"));
    std::string out;
    Error err = t.Parse(c.text);
    // Execution is skipped after a failed parse, so err keeps the first failure and rows for parse
    // errors and for execution errors go through the same comparison. The output is added to the
    // message below so that a row that succeeded by mistake shows what it wrote.
    if (!err) err = t.Execute(out, data);
    if (c.fails) {
      EXPECT_EQ(err.Text(), c.want) << "output: " << out;
    } else {
      // Both checks are EXPECT, so a row that fails unexpectedly reports its error as well as the
      // output written up to that point, and the next rows still run.
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(Template, Actions) {
  // Rows worth tracing: a piped value becomes the last argument, so .x | printf "%d-%d" 1 is
  // printf "%d-%d" 1 3 and gives 1-3. Over 1, 2, 3 the loop prints 1, skips 2 by continue and
  // leaves at 3 by break. A minus is a trim marker only with a blank beside it, so {{-3}} is the
  // number. A null prints as <no value> when it is the result of an action, but as <nil> when it
  // goes through print.
  RunCases(
      {
          {"text only", "plain {text} }}", "plain {text} }}"},
          {"field", "x={{.x}} s={{.s}}", "x=3 s=hi"},
          {"chain", "{{.image.tag}}/{{.image.name}}", "1.2/app"},
          {"dot", "{{.image}}", "map[name:app tag:1.2]"},
          {"comment", "a{{/* note */}}b", "ab"},
          {"trimmed comment", "a  {{- /* note */ -}}  b", "ab"},
          {"trim both", "a \n\t {{- .x -}} \n b", "a3b"},
          {"trim left only", "a  {{- .x }}  b", "a3  b"},
          {"minus without blank is a number", "{{-3}}", "-3"},
          {"variables", "{{$v := .x}}{{$v}} {{$v = \"set\"}}{{$v}}", "3 set"},
          {"dollar inside range", "{{range .list}}{{.}}{{$.x}}{{end}}", "a3b3c3"},
          {"variable chain", "{{$i := .image}}{{$i.tag}}", "1.2"},
          {"if else if else",
           "{{if .no}}1{{else if .empty}}2{{else if .t}}3{{else}}4{{end}}", "3"},
          {"if with declaration", "{{if $n := .x}}n={{$n}}{{end}}", "n=3"},
          {"with", "{{with .image}}{{.name}}:{{.tag}}{{end}}", "app:1.2"},
          {"with else", "{{with .empty}}x{{else}}empty{{end}}", "empty"},
          {"else with", "{{with .empty}}x{{else with .s}}{{.}}{{end}}", "hi"},
          {"range list", "{{range $i, $e := .list}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
          {"range map in key order", "{{range $k, $v := .m}}{{$k}}:{{$v}} {{end}}", "alpha:2 mid:3 zeta:1 "},
          {"range int", "{{range 3}}{{.}}{{end}}", "012"},
          {"range else", "{{range .none}}x{{else}}none{{end}}", "none"},
          {"range break continue",
           "{{range .nums}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "1"},
          {"define and template", "{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .s}}{{template \"t\" 4}}", "[hi][4]"},
          {"template without data", "{{define \"t\"}}{{.}}{{end}}{{template \"t\"}}", "<no value>"},
          {"block", "{{block \"b\" .x}}<{{.}}>{{end}}", "<3>"},
          {"parenthesised", "{{(index .list 1) | printf \"%s!\"}}", "b!"},
          {"parenthesised chain", "{{(.image).tag}}", "1.2"},
          {"pipeline final argument", "{{.x | printf \"%d-%d\" 1}}", "1-3"},
          {"null prints no value", "{{.null}}|{{print .null}}", "<no value>|<nil>"},
          {"bools and nil literal", "{{true}} {{print nil}}", "true <nil>"},
          {"numbers", "{{1.0}} {{0x1F}} {{1_000}} {{'a'}} {{1e3}}", "1 31 1000 97 1000"},
          {"floats from data", "{{.f}} {{.whole}} {{.big}} {{.tiny}}", "1.5 2 1e+06 1e-05"},
          {"raw string", "{{`a\\n`}}", "a\\n"},
      },
      FromJSON(nlohmann::json::parse(kData)));
}

TEST(Template, Builtins) {
  // The short-circuit row proves itself by not failing: .missing would be an error under
  // missingkey=error if it were evaluated after .no had decided. print puts a blank only between
  // two operands that are both not strings, so 1 2 "a" 3 "b" "c" gives 1 2a3bc. index on a text
  // yields a byte, hence 104 for the h of hi.
  RunCases(
      {
          {"and returns the deciding value", "{{and .x .s}}|{{and .x .empty .s}}", "hi|"},
          {"or returns the deciding value", "{{or .empty .no .s}}|{{or .empty .no}}", "hi|false"},
          {"and short-circuits", "{{and .no .missing}}", "false"},
          {"not", "{{not .t}} {{not .empty}}", "false true"},
          {"len", "{{len .list}} {{len .s}} {{len .m}}", "3 2 3"},
          {"index", "{{index .list 2}} {{index .m \"mid\"}} {{index . \"image\" \"tag\"}} {{index .s 0}}", "c 3 1.2 104"},
          {"index of a missing key", "{{index .m \"nope\"}}", "<no value>"},
          {"slice", "{{slice .list 1}} {{slice .list 1 2}} {{slice .s 1}} {{slice .list}}", "[b c] [b] i [a b c]"},
          {"print", "{{print 1 2 \"a\" 3 \"b\" \"c\"}}", "1 2a3bc"},
          {"println", "{{println 1 \"a\"}}", "1 a\n"},
          {"eq", "{{eq .x 3}} {{eq .s \"no\" \"hi\"}} {{eq .null .null}}", "true true true"},
          {"ne lt le gt ge", "{{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}}", "true true true true false"},
          {"html", "{{html .html}}", "&lt;a href=&#34;x&#34;&gt;O&#39;Neil &amp; co&lt;/a&gt;"},
          {"js", "{{js .html}}", "\\u003Ca href\\u003D\\\"x\\\"\\u003EO\\'Neil \\u0026 co\\u003C/a\\u003E"},
          {"urlquery", "{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9"},
          {"call", "{{call .add 2 3}}", "5"},
      },
      [] {
        // The data is built by a function called on the spot, because one entry is a function and
        // JSON has no way to write it. The map is taken out of the value, extended and wrapped
        // again.
        Value data = FromJSON(nlohmann::json::parse(kData));
        Map m = data.AsMap();
        // Takes exactly two ints, and the body reads a[0] and a[1] without looking at the count or
        // the types itself. In the template it is reached as a value of the data through call, not
        // by its name as an entry of the function table would be.
        m[Value::String("add")] = Value::FuncOf(Function{
            {ArgType::Int, ArgType::Int}, false,
            [](const std::vector<Value>& a) -> Result<Value> { return Value::Int(a[0].AsInt() + a[1].AsInt()); }});
        return Value::MapOf(std::move(m));
      }());
}

// Corners of the language where a plausible engine goes wrong.
TEST(Template, LanguageCorners) {
  Value data = FromJSON(nlohmann::json::parse(kData));
  Map m = data.AsMap();
  Map byNumber;
  // The keys 10, 1 and 2 are chosen to tell the possible orders apart: sorted as numbers they give
  // 1, 2, 10, sorted as text they would give 1, 10, 2, and here they are inserted in neither
  // order. The expected 1a 2c 10b therefore holds only for numeric order.
  for (auto [k, v] : {std::pair{10, "b"}, {1, "a"}, {2, "c"}}) byNumber[Value::Int(k)] = Value::String(v);
  m[Value::String("byNumber")] = Value::MapOf(std::move(byNumber));
  // Unsigned, to be compared with signed literals. lt -1 .u has to be true: converting -1 to
  // unsigned first would make it the largest value and turn the answer round.
  m[Value::String("u")] = Value::Uint(3);
  m[Value::String("holes")] = FromJSON(nlohmann::json::parse(R"(["a", null])"));
  m[Value::String("deep")] = FromJSON(nlohmann::json::parse(R"({"a": {"b": [{"c": "C"}]}})"));
  // A lone range variable gets the element, so over m in key order alpha, mid, zeta it prints 2,
  // 3, 1. An assignment with = changes the outer variable and outlives the loop, while := inside
  // an if makes a new one that ends with it, hence 21. Texts are measured and sliced in bytes: é
  // takes two, so héllo has length 6 and its slice from 1 to 3 is é. In the stop-early row index
  // .list 10 would be out of range if it were evaluated.
  RunCases(
      {
          {"trim over CRLF and tabs", "a \r\n {{- 1 -}} \r\n b {{-\t2\t-}} c", "a1b2c"},
          {"trim after a comment", "a{{/* x */ -}}  b", "ab"},
          {"one range variable is the element", "{{range $v := .m}}{{$v}}{{end}}|{{range $i := 3}}{{$i}}{{end}}", "231|012"},
          {"range over no count", "{{range 0}}x{{else}}e{{end}}{{range -1}}x{{else}}e{{end}}", "ee"},
          {"range over null", "{{range .null}}x{{else}}e{{end}}", "e"},
          {"number keys in numeric order", "{{range $k, $v := .byNumber}}{{$k}}{{$v}} {{end}}|{{.byNumber}}",
           "1a 2c 10b |map[1:a 2:c 10:b]"},
          {"null elements", "{{range .holes}}[{{.}}]{{end}}{{index .holes 1}}", "[a][<no value>]<no value>"},
          {"assignment reaches out of range", "{{$x := 1}}{{range .list}}{{$x = .}}{{end}}{{$x}}", "c"},
          {"declaration stays inside if", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
          {"break leaves the inner range only",
           "{{range .nums}}{{range $.list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}{{.}}{{end}}", "a1a2a3"},
          {"with variable in else", "{{with $x := .empty}}{{else}}[{{$x}}]{{end}}", "[]"},
          {"else with chain", "{{with .empty}}a{{else with .no}}b{{else with .s}}{{.}}{{end}}", "hi"},
          {"and or return the deciding value", "{{and 1 0 \"x\"}}|{{and 1 2}}|{{or 0 \"\" \"x\" \"y\"}}|{{or 0 \"\"}}|{{or .none .list}}",
           "0|2|x||[a b c]"},
          {"and or stop early", "{{or 1 .missing}}|{{and 0 (index .list 10)}}", "1|0"},
          {"and or pass null through", "{{and .null 1}}|{{or 0 .null}}|{{not .null}}", "<no value>|<no value>|true"},
          {"eq against several", "{{eq 1 2 3 1}}|{{eq .x 1 3}}|{{eq .s \"a\" \"hi\"}}", "true|true|true"},
          {"eq of null and a value", "{{eq .null 1}}|{{eq 1 .null}}|{{ne .null 1}}", "false|false|true"},
          {"signed against unsigned", "{{eq .u 3}}|{{lt -1 .u}}|{{gt .u -1}}|{{lt .u -1}}", "true|true|true|false"},
          {"index down nested maps and lists", "{{index .deep \"a\" \"b\" 0 \"c\"}}|{{index .deep \"a\" \"x\"}}|{{index .image}}",
           "C|<no value>|map[name:app tag:1.2]"},
          {"verbs reach into maps and lists", "{{printf \"%d\" .image}}|{{printf \"%x\" .list}}|{{printf \"%v\" .holes}}",
           "map[%!d(string=name):%!d(string=app) %!d(string=tag):%!d(string=1.2)]|[61 62 63]|[a <nil>]"},
          {"go syntax of nested values", "{{printf \"%#v\" .holes}}|{{printf \"%#v\" .image}}|{{printf \"%#v\" .u}}",
           "[]interface {}{\"a\", interface {}(nil)}|map[string]interface {}{\"name\":\"app\", \"tag\":\"1.2\"}|0x3"},
          {"literal kinds", "{{printf \"%T %T %T %T %T\" 1.0 'a' 0x10 1e2 0x1p4}} {{-0.0}} {{1e2}} {{0o17}} {{017}}",
           "float64 int int float64 float64 -0 100 15 15"},
          {"print spacing", "{{print \"a\" 1 \"b\"}}|{{print 1 2}}|{{print 1 \"a\" 2}}|{{print .null 1}}", "a1b|1 2|1a2|<nil> 1"},
          {"len counts bytes", "{{len \"héllo\"}}|{{len .m}}|{{slice \"héllo\" 1 3}}", "6|3|é"},
          {"escapers print null as no value", "{{html .null}}|{{js .null}}|{{urlquery .null}}|{{html 1 .null}}",
           "&lt;no value&gt;|\\u003Cno value\\u003E|%3Cno+value%3E|1&lt;no value&gt;"},
          {"escapers join their arguments", "{{html 1 2}}|{{urlquery \"a\" \"b\"}}|{{urlquery 1 2}}", "1 2|ab|1+2"},
          {"js escapes", "{{js \"a=b\\n\\t\\u2028é\"}}", "a\\u003Db\\u000A\\u0009\\u2028é"},
          {"urlquery escapes", "{{urlquery \"a*b!c~d-_.+ %\"}}", "a%2Ab%21c~d-_.%2B+%25"},
          {"html NUL", "{{html \"a\\x00b\"}}", "a\uFFFDb"},
      },
      Value::MapOf(std::move(m)));
}

TEST(Template, Printf) {
  // Raw strings keep the formats readable, and their backslashes reach the template's own lexer.
  // The width counts the sign, so %06d of -42 is -00042. A star takes its number from the
  // arguments first: %*d with 4 and 1 pads 1 to four places, and %.*f with 1 and 3.14159 gives
  // 3.1. Misfits are printed into the output instead of failing: %z still uses up its argument 1,
  // so the %d after it finds none and reports MISSING.
  RunCases(
      {
          {"integers", R"({{printf "%d|%5d|%-5d|%05d|%+d|%x|%X|%#x|%o|%b|%c|%q|%U|%#U" 42 42 42 42 42 255 255 255 8 5 65 65 65 65}})",
           "42|   42|42   |00042|+42|ff|FF|0xff|10|101|A|'A'|U+0041|U+0041 'A'"},
          {"negative zero-padded", R"({{printf "%06d|%.3d" -42 7}})", "-00042|007"},
          {"floats", R"({{printf "%f|%.2f|%8.3f|%e|%g|%G|%v" 3.14159 3.14159 3.14159 1234.5678 0.000012 1e21 2.5}})",
           "3.141590|3.14|   3.142|1.234568e+03|1.2e-05|1E+21|2.5"},
          {"strings", R"({{printf "%s|%10s|%-4s|%.2s|%q|%x|% x|%v" "go" "go" "go" "golang" "a\"b" "hi" "hi" "go"}})",
           "go|        go|go  |go|\"a\\\"b\"|6869|68 69|go"},
          {"composites", R"({{printf "%v|%d|%q|%v" .list .nums .list .m}})",
           "[a b c]|[1 2 3]|[\"a\" \"b\" \"c\"]|map[alpha:2 mid:3 zeta:1]"},
          {"go syntax", R"({{printf "%#v|%#v|%#v" .s .list .x}})", "\"hi\"|[]interface {}{\"a\", \"b\", \"c\"}|3"},
          {"types", R"({{printf "%T %T %T %T %T %T" .x .f .s .t .list .m}})",
           "int float64 string bool []interface {} map[string]interface {}"},
          {"bool and percent", R"({{printf "%t|%v|100%%" true false}})", "true|false|100%"},
          {"star width", R"({{printf "%*d|%-*d|%.*f" 4 1 3 2 1 3.14159}})", "   1|2  |3.1"},
          {"argument index", R"({{printf "%[2]s %[1]s" "a" "b"}})", "b a"},
          {"misfits", R"({{printf "%d|%s|%z|%d" "x" 3 1}})", "%!d(string=x)|%!s(int=3)|%!z(int=1)|%!d(MISSING)"},
          {"extra and no verb", R"({{printf "a" 1 "b"}}|{{printf "%"}})", "a%!(EXTRA int=1, string=b)|%!(NOVERB)"},
          {"nil arguments", R"({{printf "%v|%d" nil nil}})", "<nil>|%!d(<nil>)"},
      },
      FromJSON(nlohmann::json::parse(kData)));
}

// Where an engine modelled on Go's goes astray: the # flag on floats, hex
// floats at rounding carries, complex constants, printability in %q, and
// the key type of maps.
TEST(Template, GoParity) {
  Value data = FromJSON(nlohmann::json::parse(kData));
  Map m = data.AsMap();
  Map by_number, mixed;
  for (auto [k, v] : {std::pair{10, "b"}, {1, "a"}, {2, "c"}}) by_number[Value::Int(k)] = Value::String(v);
  // Three kinds of key in one map, which makes it a map[interface {}]interface {}, while a map
  // with only text keys, or with none, counts as map[string]interface {}. The nil key holds 0 and
  // "x" holds nil, so that a nil used as a key, and a key that is present with a nil value, can
  // each be told from an absent key.
  mixed[Value::Int(1)] = Value::String("one");
  mixed[Value::String("x")] = Value::Nil();
  mixed[Value::Nil()] = Value::Int(0);
  m[Value::String("byNumber")] = Value::MapOf(std::move(by_number));
  m[Value::String("mixed")] = Value::MapOf(std::move(mixed));
  m[Value::String("emptyMap")] = Value::MapOf(Map{});
  // Hex rounding, traced: 1.96875 is 0x1.f8, so one digit is a tie; f is odd and goes up, the
  // carry makes 0x2.0, and that is written 0x1.0p+01. In contrast 1.03125 is 0x1.08, a tie next to
  // an even 0, which stays 0x1.0p+00. A key of another type is simply absent from an
  // interface-keyed map but an error for a text-keyed one. Literals are split after \xFF because a
  // C++ hex escape would otherwise take the following b as another digit.
  RunCases(
      {
          {"sharp g keeps six digits", R"({{printf "%#g|%#g|%#g|%#g" 1.1 1.0 -1.0 1e-323}})",
           "1.10000|1.00000|-1.00000|1.00000e-323"},
          {"sharp g at the exponent switch", R"({{printf "%#g|%#g|%#g|%#g" 123456.0 1234567.0 1230000.0 1000000.0}})",
           "123456.|1.234567e+06|1.23000e+06|1.00000e+06"},
          {"sharp with no digits after the point", R"({{printf "%#.0f|%#.0e|%#.0g|%#.0g|%#.0x" 1.0 1.0 1.0 1100000.0 1.0}})",
           "1.|1.e+00|1.|1.e+06|0x1.p+00"},
          {"sharp with four digits", R"({{printf "%#.4f|%#.4e|%#.4g|%#.4x|%#.4g" 1.0 1.0 1.0 1.0 100000.0}})",
           "1.0000|1.0000e+00|1.000|0x1.0000p+00|1.000e+05"},
          {"sharp g pads significant digits", R"({{printf "%#.4g|%#.4g|%#.4g|%#.4g|%#.4g|%#.4g" 1.234 0.1234 1.23 0.123 10.2 0.012}})",
           "1.234|0.1234|1.230|0.1230|10.20|0.01200"},
          {"sharp g of zero", R"({{printf "%#.4g|%#g" 0.0 0.0}})", "0.000|0.00000"},
          {"sharp on 123", R"({{printf "%#.0f|%#.0e|%#.0x|%#.0g|%#.4f|%#.4e|%#.4x|%#.4g|%#.4g" 123.0 123.0 123.0 123.0 123.0 123.0 123.0 123.0 123000.0}})",
           "123.|1.e+02|0x1.p+07|1.e+02|123.0000|1.2300e+02|0x1.ec00p+06|123.0|1.230e+05"},
          {"sharp with width, zeros and sign", R"({{printf "%#9.4g|%#09.4g|%+#.0f|%-#8.1e|" 1.0 1.0 1.0 2.0}})",
           "    1.000|00001.000|+1.|2.0e+00 |"},
          {"sharp leaves b and v alone", R"({{printf "%#b|%#v|%#v" 1.0 1.0 1.5}})", "4503599627370496p-52|1|1.5"},
          {"hex floats renormalise a carry", R"({{printf "%.0x|%.1x|%.0X|%.0x|%.0x" 123.0 1.96875 123.0 1.5 2.5}})",
           "0x1p+07|0x1.0p+01|0X1P+07|0x1p+01|0x1p+01"},
          {"hex floats round half to even", R"({{printf "%.1x|%.1x|%.2x" 1.03125 1.09375 1.00390625}})",
           "0x1.0p+00|0x1.2p+00|0x1.01p+00"},
          {"hex floats without precision", R"({{printf "%x|%X|%x|%x|%x|%x" 1.0 -10.5 0.0 5e-324 1e300 0.1}})",
           "0x1p+00|-0X1.5P+03|0x0p+00|0x1p-1074|0x1.7e43c8800759cp+996|0x1.999999999999ap-04"},
          {"hex floats with width and precision", R"({{printf "%12.1x|%-12.3x|%.3x" 1.0 1.0 1.0}})",
           "   0x1.0p+00|0x1.000p+00 |0x1.000p+00"},
          {"complex constants print", "{{1i}} {{1.5i}} {{1+2i}} {{-1-2i}} {{1e2i}} {{0i}}",
           "(0+1i) (0+1.5i) (1+2i) (-1-2i) (0+100i) (0+0i)"},
          {"complex in printf", R"({{printf "%v %T %.2f %8.2f %e" 1+2i 1i 1+2i 1-1i 1i}})",
           "(1+2i) complex128 (1.00+2.00i) (    1.00   -1.00i) (0.000000e+00+1.000000e+00i)"},
          {"complex misfits", R"({{printf "%d|%s" 1i 1+2i}})", "%!d(complex128=(0+1i))|%!s(complex128=(1+2i))"},
          {"complex compared", "{{eq 1+2i 1+2i}} {{eq 1i 2i}} {{ne 1i 2i}} {{eq 1i 1+1i 1i}}", "true false true true"},
          {"complex truth", "{{if 0i}}x{{else}}zero{{end}} {{with 1i}}{{.}}{{end}} {{not 0i}} {{and 1i 2}}",
           "zero (0+1i) true 2"},
          {"complex order refused", "{{lt 1i 2i}}",
           "template: :1:2: executing \"\" at <lt 1i 2i>: error calling lt: invalid type for comparison", true},
          {"complex against int refused", "{{eq 1i 1}}",
           "template: :1:2: executing \"\" at <eq 1i 1>: error calling eq: incompatible types for comparison", true},
          {"whole complex stands for a number", "{{index .list 1+0i}}",
           "template: :1:2: executing \"\" at <index .list 1+0i>: error calling index: cannot index slice/array with "
           "type complex128",
           true},
          {"unassigned runes are escaped", R"({{printf "%q|%q|%+q" "\u0e00x" 0x0e00 "\u0e00"}})",
           R"("\u0e00x"|'\u0e00'|"\u0e00")"},
          {"spaces other than ASCII are escaped", R"({{printf "%q" "\u00a0\u3000\u1680\U000e0001 "}})",
           R"("\u00a0\u3000\u1680\U000e0001 ")"},
          {"printable neighbours stay", R"({{printf "%q|%q|%#U|%#U|%+q" "\u0e01" 0x0e01 0x0e01 0x0e00 "é"}})",
           "\"\u0e01\"|'\u0e01'|U+0E01 '\u0e01'|U+0E00|\"\\u00e9\""},
          {"a raw bad byte in a quoted text reads as U+FFFD",
           "{{\"a\xFF" "b\"}}|{{'\xFF'}}|{{`a\xFF" "b`}}|{{\"\\xff\"}}", "a\uFFFD" "b|65533|a\xFF" "b|\xFF"},
          {"js escapes the unprintable", R"({{js "\u0e00\u0e01"}})", "\\u0E00\u0e01"},
          {"map types follow the keys", R"({{printf "%T|%T|%T|%T" .m .byNumber .mixed .emptyMap}})",
           "map[string]interface {}|map[interface {}]interface {}|map[interface {}]interface {}|map[string]interface {}"},
          {"go syntax of keyed maps", R"({{printf "%#v|%#v" .byNumber .mixed}})",
           R"(map[interface {}]interface {}{1:"a", 2:"c", 10:"b"}|)"
           R"(map[interface {}]interface {}{interface {}(nil):0, 1:"one", "x":interface {}(nil)})"},
          {"index by the map's key type", R"({{index .byNumber 10}}|{{index .byNumber "10"}}|{{index .byNumber 1.0}}|{{index .mixed .null}}|{{index .m "mid"}})",
           "b|<no value>|<no value>|0|3"},
          {"fields of interface-keyed maps", "{{.mixed.x}}", "<no value>"},
          {"missing field of an interface-keyed map", "{{.byNumber.a}}",
           "template: :1:11: executing \"\" at <.byNumber.a>: map has no entry for key \"a\"", true},
          {"index of text keys with a number", "{{index .m 10}}",
           "template: :1:2: executing \"\" at <index .m 10>: error calling index: value has type int; should be string",
           true},
          {"index of text keys with nil", "{{index .m .null}}",
           "template: :1:2: executing \"\" at <index .m .null>: error calling index: value is nil; should be of type "
           "string",
           true},
      },
      Value::MapOf(std::move(m)));
}

TEST(Template, ParseErrorsNameTheLine) {
  RunCases(
      {
          {"unclosed action", "a\n{{.x", "template: :2: unclosed action", true},
          {"unclosed action over lines", "{{ .x\n\n", "template: :3: unclosed action started at :1", true},
          {"missing end", "{{if .x}}\nyes\n", "template: :3: unexpected EOF", true},
          {"stray end", "a\n{{end}}", "template: :2: unexpected {{end}}", true},
          {"lines counted across tokens", "{{.x}}\n{{/* a\nb */}}{{`c\nd`}}\n{{ 1\n}}{{.x}}\n{{end}}",
           "template: :7: unexpected {{end}}", true},
          {"stray else", "{{else}}", "template: :1: unexpected {{else}}", true},
          {"unknown function", "\n{{nope 1}}", "template: :2: function \"nope\" not defined", true},
          {"unknown function in a pipeline", "{{.x | nope}}", "template: :1: function \"nope\" not defined", true},
          {"undefined variable", "{{$y}}", "template: :1: undefined variable \"$y\"", true},
          {"break outside range", "{{break}}", "template: :1: {{break}} outside {{range}}", true},
          {"empty action", "{{}}", "template: :1: missing value for command", true},
          {"missing condition", "{{if}}{{end}}", "template: :1: missing value for if", true},
          {"literal after pipe", "{{.x | 3}}", "template: :1: non executable command in pipeline stage 2", true},
          {"unclosed comment", "{{/* a", "template: :1: unclosed comment", true},
          {"comment with blank before", "{{ /* a */ }}", "template: :1: unexpected \"/\" in command", true},
          {"unterminated string", "{{\"a}}", "template: :1: unterminated quoted string", true},
          {"bad number", "{{3x}}", "template: :1: bad number syntax: \"3x\"", true},
          {"integer too large", "{{99999999999999999999}}", "template: :1: integer overflow: \"99999999999999999999\"", true},
          {"unexpected token", "{{.x )}}", "template: :1: unexpected right paren", true},
          {"dot after literal", "{{\"a\".b}}", "template: :1: unexpected . after term \"\\\"a\\\"\"", true},
          {"two definitions", "{{define \"a\"}}1{{end}}\n{{define \"a\"}}2{{end}}",
           "template: :2: template: multiple definition of template \"a\"", true},
          {"else in block", "{{block \"b\" .}}\nx\n{{else}}{{end}}", "template: :1: unexpected {{else}} in block clause",
           true},
      },
      Value());
}

TEST(Template, ExecErrorsNameLineColumnAndAction) {
  // Columns count from zero: in "  names: {{ .foo }}" nine characters, the delimiter and a blank
  // come before the dot, so it stands at 12. A chain of several fields is located at its second
  // field: .image.nope starts at 2 but is reported at 8. A template call is located at its name,
  // which gives 11 for {{template "nope"}}. The quoted action is cut after 20 characters, counted
  // as characters even where each takes two bytes.
  RunCases(
      {
          {"missing key", "x\ny\n  names: {{ .foo }}",
           "template: :3:12: executing \"\" at <.foo>: map has no entry for key \"foo\"", true},
          {"missing nested key", "{{.image.nope}}",
           "template: :1:8: executing \"\" at <.image.nope>: map has no entry for key \"nope\"", true},
          {"field of a text", "{{.image.tag.x}}",
           "template: :1:8: executing \"\" at <.image.tag.x>: can't evaluate field x in type interface {}", true},
          {"field of null", "{{.null.x}}",
           "template: :1:7: executing \"\" at <.null.x>: nil pointer evaluating interface {}.x", true},
          {"field of a variable", "{{$s := .s}}{{$s.x}}",
           "template: :1:16: executing \"\" at <$s.x>: can't evaluate field x in type string", true},
          {"wrong arg count", "{{len}}", "template: :1:2: executing \"\" at <len>: wrong number of args for len: want 1 got 0",
           true},
          {"error calling", "\n {{index .list 5}}",
           "template: :2:3: executing \"\" at <index .list 5>: error calling index: index out of range: 5", true},
          {"bad comparison", "{{eq 1 \"a\"}}",
           "template: :1:2: executing \"\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison", true},
          {"int against float", "{{eq 1 1.0}}",
           "template: :1:2: executing \"\" at <eq 1 1.0>: error calling eq: incompatible types for comparison", true},
          {"order of booleans", "{{lt true false}}",
           "template: :1:2: executing \"\" at <lt true false>: error calling lt: invalid type for comparison", true},
          {"eq alone", "{{eq 1}}", "template: :1:2: executing \"\" at <eq 1>: error calling eq: missing argument for comparison",
           true},
          {"len of null", "{{len .null}}",
           "template: :1:2: executing \"\" at <len .null>: error calling len: len of nil pointer", true},
          {"nil as a command", "{{if nil}}{{end}}", "template: :1:5: executing \"\" at <nil>: nil is not a command", true},
          {"number beyond int", "{{9223372036854775808}}",
           "template: :1:2: executing \"\" at <9223372036854775808>: 9223372036854775808 overflows int", true},
          {"len of a number", "{{len .x}}", "template: :1:2: executing \"\" at <len .x>: error calling len: len of type int",
           true},
          {"wrong argument type", "{{printf .x}}",
           "template: :1:9: executing \"\" at <.x>: wrong type for value; expected string; got int", true},
          {"argument to a field", "{{.x 1}}", "template: :1:2: executing \"\" at <.x>: x is not a method but has arguments",
           true},
          {"argument to a literal", "{{3 4}}", "template: :1:2: executing \"\" at <3>: can't give argument to non-function 3",
           true},
          {"undefined template", "{{template \"nope\"}}",
           "template: :1:11: executing \"\" at <{{template \"nope\"}}>: template \"nope\" not defined", true},
          {"error inside a defined template", "{{define \"t\"}}\n{{.foo}}{{end}}{{template \"t\" .}}",
           "template: :2:2: executing \"t\" at <.foo>: map has no entry for key \"foo\"", true},
          {"range over a text", "{{range .s}}{{end}}",
           "template: :1:8: executing \"\" at <.s>: range can't iterate over hi", true},
          {"two variables over an int", "{{range $i, $e := 3}}{{end}}",
           "template: :1:18: executing \"\" at <3>: can't use 3 to iterate over more than one variable", true},
          {"long action cut to 20 characters", "{{.image.tag.abcdefghijklmn}}",
           "template: :1:8: executing \"\" at <.image.tag.abcdefghi...>: can't evaluate field abcdefghijklmn in type "
           "interface {}",
           true},
          {"cut counts characters", "{{eq \"éééééééééééééééééééé\" 1}}",
           "template: :1:2: executing \"\" at <eq \"éééééééééééééééé...>: error calling eq: incompatible types for comparison", true},
          {"runaway recursion", "{{define \"r\"}}{{template \"r\"}}{{end}}{{template \"r\"}}",
           "template: :1:25: executing \"r\" at <{{template \"r\"}}>: exceeded maximum template depth (1000)", true},
      },
      FromJSON(nlohmann::json::parse(kData)));
}

TEST(Template, RunawayTemplatesStopAtTheirLimits) {
  // The three limits are spaced so that each can be hit alone. A text of 500 bytes is within
  // max_output, and eight of them make 4000, still within max_made; the ninth brings the sum to
  // 4500 and trips it. Changing one number can make a row fail at a different limit from the one
  // it names.
  Limits small;
  small.max_output = 1000;
  small.max_steps = 10000;
  small.max_made = 4096;
  // Each round doubles the text, so after nine rounds it would be 1024 bytes, past the 1000
  // allowed for one text. All texts made until then add up to 2044 bytes, so the limit on the sum
  // is not what stops it. All 64 rounds would need 2 to the power of 65 bytes.
  const std::string doubling = "{{$s := \"ab\"}}{{range 64}}{{$s = printf \"%s%s\" $s $s}}{{end}}";
  // Each call drops one character and calls itself twice, so 60 characters mean a depth of only
  // about 60 but some 2 to the power of 60 calls. The depth limit cannot catch that; the count of
  // steps has to.
  const std::string recursion =
      "{{define \"r\"}}{{if .}}{{template \"r\" (slice . 1)}}{{template \"r\" (slice . 1)}}{{end}}{{end}}"
      "{{template \"r\" \"" + std::string(60, 'x') + "\"}}";
  // Hides the Case of the whole file inside this test. It owns its texts, since some are put
  // together at run time, and needs no flag for failure because each row must fail.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"range over a huge number", "{{range 1000000000000}}{{end}}",
       "template: :1:8: executing \"\" at <{{range 100000000000...>: work larger than the limit of 10000 steps"},
      {"nested ranges", "{{range 1000000}}{{range 1000000}}{{end}}{{end}}",
       "work larger than the limit of 10000 steps"},
      {"a template calling itself twice", recursion, "work larger than the limit of 10000 steps"},
      {"a template calling itself twice down a list",
       "{{define \"r\"}}{{if .}}{{template \"r\" index . 0}}{{template \"r\" index . 0}}{{end}}{{end}}"
       "{{template \"r\" .deep}}",
       "work larger than the limit of 10000 steps"},
      {"text doubling", doubling, "text made by a function larger than the limit of 1000 bytes"},
      {"many texts", "{{range 100}}{{$s := printf \"%500d\" 1}}{{end}}",
       "texts made by functions larger than the limit of 4096 bytes"},
      {"output", "{{range 1000}}0123456789{{end}}",
       "template: :1:14: executing \"\" at <0123456789>: output larger than the limit of 1000 bytes"},
      {"one large print", "{{printf \"%*d\" 100000 1}}",
       "template: :1:2: executing \"\" at <printf \"%*d\" 100000 ...>: text made by a function larger than the limit "
       "of 1000 bytes"},
      {"one large value printed", "{{range 101}}{{1234567890}}{{end}}", "output larger than the limit of 1000 bytes"},
      {"long texts compared", "{{$s := printf \"%900d\" 1}}{{range 500}}{{if eq $s $s}}{{end}}{{end}}",
       "work larger than the limit of 10000 steps"},
  };
  // A list nested 60 deep around an empty one.
  Value deep = Value::ListOf(List{});
  // Each index . 0 in the template takes off one layer, and the empty list at the centre is false
  // in the if and ends the descent. With two calls per layer that is again about 2 to the power of
  // 60 calls, this time without making any text.
  for (int i = 0; i < 60; ++i) deep = Value::ListOf(List{deep});
  const Value data = Value::MapOf(Map{{Value::String("deep"), deep}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Template t;
    t.SetLimits(small);
    // Parsing has to succeed even for the runaway rows: what the limits bound is the work done
    // while running.
    ASSERT_FALSE(t.Parse(c.text));
    std::string out;
    Error err = t.Execute(out, data);
    // Only the end is compared, so a row may leave out the location and give just the limit that
    // was hit.
    EXPECT_TRUE(err.Text().ends_with(c.want)) << err.Text();
    // Output written before the failure stays in out, and even so it may not pass the limit. The
    // row of ten-byte texts fills the 1000 bytes exactly with its first 100 rounds and fails on
    // the next one.
    EXPECT_LE(out.size(), small.max_output);
  }

  // A width or precision past a million is no number, as in Go; within it
  // the output limit holds.
  Template wide;
  ASSERT_FALSE(wide.Parse("{{printf \"%1000000000d|\" 1}}{{printf \"%.1000000000f|\" 1.0}}{{printf \"%*d\" 1000000000 1}}"));
  std::string out;
  ASSERT_FALSE(wide.Execute(out, Value()));
  // A bad format is output, not an error, which is why Execute succeeds. The first two calls each
  // give up on the directive and then list the unused argument as EXTRA. In the third the
  // oversized width comes from an argument, which is used up and reported as BADWIDTH, and the 1
  // after it prints without padding.
  EXPECT_EQ(out, "%!(NOVERB)%!(EXTRA int=1)%!(NOVERB)%!(EXTRA float64=1)%!(BADWIDTH)1");
  Template many;
  many.SetLimits(small);
  // A precision of exactly one million is still accepted, so this does not turn into a NOVERB text
  // like the ones above. It asks for a million decimals and has to be stopped by the limit of 1000
  // bytes for one text.
  ASSERT_FALSE(many.Parse("{{printf \"%.1000000f\" 1.0}}"));
  out.clear();
  EXPECT_TRUE(many.Execute(out, Value()).Text().ends_with("text made by a function larger than the limit of 1000 bytes"));
}

TEST(Template, NoDataAndMissingKeyModes) {
  // Without data every read of a key fails under missingkey=error.
  Template strict;
  // Having no data at all is reported differently from having a map without the key: the text says
  // nil data, where the table of execution errors expects "map has no entry for key".
  ASSERT_FALSE(strict.Option("missingkey=error"));
  ASSERT_FALSE(strict.Parse("{{ .x }}"));
  std::string out;
  EXPECT_EQ(strict.Execute(out, Value()).Text(),
            "template: :1:3: executing \"\" at <.x>: nil data; no entry for key \"x\"");

  Value data = FromJSON(nlohmann::json::parse(R"({"a": 1})"));
  // Both modes print the same here: the values of a map made from JSON have no type of their own
  // whose zero could be shown, so zero also ends up as <no value>. What matters is that neither
  // mode makes Execute fail.
  for (auto [option, want] : {std::pair{"missingkey=default", "<no value>"}, {"missingkey=zero", "<no value>"}}) {
    Template t;
    ASSERT_FALSE(t.Option(option));
    ASSERT_FALSE(t.Parse("{{.b}}"));
    std::string got;
    ASSERT_FALSE(t.Execute(got, data));
    EXPECT_EQ(got, want);
  }
  // An option that is not recognised is returned as an error by Option itself, without the
  // "template:" prefix that parse and execution errors carry.
  EXPECT_EQ(Template().Option("missingkey=maybe").Text(), "unrecognized option: missingkey=maybe");
}

TEST(Template, DelimitersAndFunctionTable) {
  // The engine checks arguments against the declared types before it calls the function, so the
  // body can read a[0] as a string straight away. The template bad below relies on that: its error
  // is about the argument 3 itself and does not say "error calling secret".
  FuncMap funcs{{"secret", Function{{ArgType::String}, false, [](const std::vector<Value>& a) -> Result<Value> {
                                       return Value::String("<" + a[0].AsString() + ">");
                                     }}}};
  Template t;
  t.Delims("${{", "}}$").Funcs(funcs);
  ASSERT_FALSE(t.Option("missingkey=error"));
  // With these delimiters a plain {{ .kept }} is ordinary text, and so is a closing }}$ with no
  // action open. The second action trims the blank on either side, so <db> and <x> end up together
  // and the last }}$ follows directly.
  ASSERT_FALSE(t.Parse("{{ .kept }} ${{ secret \"db\" }}$ ${{- \"x\" | secret -}}$ }}$"));
  std::string out;
  ASSERT_FALSE(t.Execute(out, Value()));
  EXPECT_EQ(out, "{{ .kept }} <db><x>}}$");

  Template bad;
  bad.Delims("${{", "}}$").Funcs(funcs);
  // Parsing succeeds because the function exists; that 3 is not a string comes out only when the
  // action runs. An unknown name, as in the template after this one, already fails in Parse.
  ASSERT_FALSE(bad.Parse("${{ secret 3 }}$"));
  out.clear();
  EXPECT_EQ(bad.Execute(out, Value()).Text(),
            "template: :1:11: executing \"\" at <3>: expected string; found 3");

  Template unknown;
  unknown.Delims("${{", "}}$").Funcs(funcs);
  EXPECT_EQ(unknown.Parse("a\n${{ vault \"db\" }}$").Text(), "template: :2: function \"vault\" not defined");
}

TEST(Template, LaterTextRedefinesABlock) {
  Template t;
  ASSERT_FALSE(t.Parse("<{{block \"b\" .}}old{{end}}>"));
  // The second text holds nothing but a definition, so it replaces b and leaves the body of the
  // template as the first call set it. That is why the angle brackets of the first text are still
  // in the output.
  ASSERT_FALSE(t.Parse("{{define \"b\"}}new{{end}}"));
  std::string out;
  ASSERT_FALSE(t.Execute(out, Value()));
  EXPECT_EQ(out, "<new>");
  // Within one text the same name twice is an error.
  EXPECT_EQ(Template().Parse("{{define \"b\"}}x{{end}}{{block \"b\" .}}y{{end}}").Text(),
            "template: :1: template: multiple definition of template \"b\"");
}

TEST(Template, NestingIsBounded) {
  // Tries both sides of the boundary: 1000 levels are accepted and 1001 refused. Parentheses and
  // control structures are tried in separate texts because each kind of nesting has to be bounded.
  for (int n : {1000, 1001}) {
    std::string parens = "{{" + std::string(n, '(') + "1" + std::string(n, ')') + "}}";
    std::string ifs;
    // All the openings come before all the ends, so the ifs lie inside one another, n levels deep,
    // instead of following one another.
    for (int i = 0; i < n; ++i) ifs += "{{if 1}}";
    for (int i = 0; i < n; ++i) ifs += "{{end}}";
    for (const std::string& text : {parens, ifs}) {
      Template t;
      Error err = t.Parse(text);
      if (n == 1000) {
        EXPECT_FALSE(err) << err.Text();
      } else {
        EXPECT_EQ(err.Text(), "template: :1: max expression depth exceeded");
      }
    }
  }
}

TEST(Template, NestingInRecursionStopsBeforeTheStackEnds) {
  // 1000 calls of a template nested 60 deep: far below each limit on its
  // own, past the end of the call stack together.
  std::string ifs, ends;
  // The call to r stands inside all 60 ifs, so 1000 calls would put 60000 ifs on the stack at
  // once. Which bound is met first depends on the size of the frames and of the thread's stack:
  // with enough room for all 1000 calls, the message about template depth would come instead.
  for (int i = 0; i < 60; ++i) {
    ifs += "{{if 1}}";
    ends += "{{end}}";
  }
  Template t;
  ASSERT_FALSE(t.Parse("{{define \"r\"}}" + ifs + "{{template \"r\"}}" + ends + "{{end}}{{template \"r\"}}"));
  std::string out;
  Error err = t.Execute(out, Value());
  // The location is left out of the comparison, since the node at which the stack runs low differs
  // between builds and machines.
  EXPECT_TRUE(err.Text().ends_with(": template nested too deeply to execute")) << err.Text();
}

TEST(Template, FailedParseKeepsNothing) {
  Template t;
  ASSERT_FALSE(t.Parse("{{define \"a\"}}A{{end}}"));
  // The definition of b is complete before the faulty if is reached, so the parser has already
  // seen it when it fails. A failed call must add none of its definitions, while a, from the
  // earlier successful call, stays in the set.
  EXPECT_TRUE(t.Parse("{{define \"b\"}}B{{end}}{{if}}"));
  EXPECT_TRUE(t.Lookup("a"));
  EXPECT_FALSE(t.Lookup("b"));
}

}  // namespace
}  // namespace tarnwick::gotemplate
