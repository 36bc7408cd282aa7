// Fuzzes the template engine: parses and runs mutated and generated
// templates (odd delimiters, deep nesting, recursion, printf verbs) over a
// fixed data set. Usage: fuzz_gotemplate COUNT SEED [--start I] [--timeout S]

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "bench/fuzz/fuzz.h"
#include "platform/gotemplate/template.h"

namespace {

using tarnwick::gotemplate::Function;
using tarnwick::gotemplate::List;
using tarnwick::gotemplate::Map;
using tarnwick::gotemplate::Template;
using tarnwick::gotemplate::Value;

// Starting points for Mutate. Field names such as .x, .list and .image are keys that Data defines,
// so an unchanged seed reaches real values. Some go wrong on purpose: the template "r" calls
// itself without end, and one printf pairs its verbs with arguments of other types.
const std::vector<std::string> kSeeds = {
    "x={{.x}} s={{.s}}", "{{.image.tag}}/{{.image.name}}", "a{{/* note */}}b", "a  {{- /* note */ -}}  b",
    "a \n\t {{- .x -}} \n b", "{{-3}}", "{{$v := .x}}{{$v}} {{$v = \"set\"}}{{$v}}",
    "{{range .list}}{{.}}{{$.x}}{{end}}", "{{if .no}}1{{else if .empty}}2{{else if .t}}3{{else}}4{{end}}",
    "{{with .image}}{{.name}}:{{.tag}}{{end}}", "{{with .empty}}x{{else with .s}}{{.}}{{end}}",
    "{{range $i, $e := .list}}{{$i}}={{$e}} {{end}}", "{{range $k, $v := .m}}{{$k}}:{{$v}} {{end}}",
    "{{range 3}}{{.}}{{end}}", "{{range .none}}x{{else}}none{{end}}",
    "{{range .nums}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}",
    "{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .s}}{{template \"t\" 4}}", "{{block \"b\" .x}}<{{.}}>{{end}}",
    "{{(index .list 1) | printf \"%s!\"}}", "{{(.image).tag}}", "{{.x | printf \"%d-%d\" 1}}",
    "{{1.0}} {{0x1F}} {{1_000}} {{'a'}} {{1e3}}", "{{`a\\n`}}", "{{and .x .s}}|{{and .x .empty .s}}",
    "{{or .empty .no .s}}", "{{len .list}} {{len .s}} {{len .m}}", "{{index . \"image\" \"tag\"}} {{index .s 0}}",
    "{{slice .list 1}} {{slice .list 1 2}} {{slice .s 1}}", "{{print 1 2 \"a\"}}{{println 1 .s}}",
    "{{eq .x 3}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt .x 1}} {{ge 1 2}}", "{{html .html}}{{js .html}}",
    "{{urlquery .html}}", "{{call .add 2 3}}", "{{printf \"%v|%d|%q|%v\" .list .nums .list .m}}",
    "{{printf \"%d|%5d|%-5d|%05d|%+d|%x|%X|%#x|%o|%b|%c|%q|%U|%#U\" 42 42 42 42 42 255 255 255 8 5 65 65 65 65}}",
    "{{printf \"%f|%.2f|%8.3f|%e|%g|%G|%v\" 3.14159 3.14159 3.14159 1234.5678 0.000012 1e21 2.5}}",
    "{{printf \"%s|%10s|%-4s|%.2s|%q|%x|% x|%v\" \"go\" \"go\" \"go\" \"golang\" \"a\\\"b\" \"hi\" \"hi\" \"go\"}}",
    "{{printf \"%#v|%#v|%#v\" .s .list .deep}}", "{{printf \"%T %T %T\" .x .f .m}}",
    "{{printf \"%*d|%-*d|%.*f\" 4 1 3 2 1 3.14159}}", "{{printf \"%[2]s %[1]s\" \"a\" \"b\"}}",
    "{{printf \"%d|%s|%z|%d\" \"x\" 3 1}}", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\"}}",
    "{{define \"a\"}}{{if .}}{{template \"a\" (slice . 1)}}{{.}}{{end}}{{end}}{{template \"a\" .big}}",
    "{{$x := 1}}{{range .list}}{{$x = .}}{{end}}{{$x}}", "{{with $x := .empty}}{{else}}[{{$x}}]{{end}}",
    "{{.deep}}", "{{printf \"%v\" .deep}}", "{{index .deep 0 0 0}}", "{{range .big}}{{.}}{{end}}",
};

// Fragments Mutate inserts at random places: unpaired delimiters, whole actions that open or close
// a block without its partner, and printf verbs with huge widths, precisions and argument indexes.
const std::vector<std::string> kDict = {
    "{{", "}}", "{{-", "-}}", "{{/*", "*/}}", "{{end}}", "{{else}}", "{{if .x}}", "{{range .list}}",
    "{{with .m}}", "{{template \"t\" .}}", "{{define \"t\"}}", "{{block \"t\" .}}", "{{break}}", "{{continue}}",
    "(", ")", "|", "$x", "$", ":=", "=", ".x", ".m.zeta", ".", "nil", "true", "'a'", "'\\U0010ffff'", "\"\\xff\"",
    "`raw`", "printf", "index", "slice", "call", "len", "eq", "and", "or", "not", "js", "html", "urlquery",
    "print", "\"%v\"", "\"%999999999d\"", "\"%1000000d\"", "\"%.1000000f\"", "\"%[99999999999]d\"",
    "\"%*d\"", "\"%-+# 0x\"", "\"%!\"", "\"%\"", "\"%[0]d\"", "\"%[-1]d\"", "\"%.*[3]f\"", "0x1p-2", "1e400",
    "-0", "\xff", "\xc3", "\xe2\x82\xac",
};

// Builds the one value that each template runs against. The seeds and Operand refer to its keys by
// name, so a renamed key has to be changed there as well, or those templates only meet a missing
// key.
Value Data() {
  Map image{{Value::String("tag"), Value::String("1.2")}, {Value::String("name"), Value::String("app")}};
  Map m{{Value::String("zeta"), Value::Int(1)}, {Value::String("alpha"), Value::Int(2)}};
  // A list nested 60 deep and a map 60 deep.
  Value deep = Value::ListOf(List{Value::Int(1)});
  // Each pass puts the list so far first in a new one: [1], then [[1], "x"], and so on. Index 0
  // therefore always leads further in, and 61 zeros reach the 1.
  for (int i = 0; i < 60; ++i) deep = Value::ListOf(List{deep, Value::String("x")});
  Value deepm = Value::String("leaf");
  // Each pass adds one map under the key a, so .deepm.a.a.a in Operand stops at a map still far
  // above the leaf.
  for (int i = 0; i < 60; ++i) deepm = Value::MapOf(Map{{Value::String("a"), deepm}});
  List big;
  for (int i = 0; i < 3000; ++i) big.push_back(Value::Int(i));
  // The function behind .add in the seeds. Its body reads a[0] and a[1] without looking at the
  // count, so it relies on being called with the two arguments declared here.
  Function add{{tarnwick::gotemplate::ArgType::Int, tarnwick::gotemplate::ArgType::Int},
               false,
               [](const std::vector<Value>& a) -> tarnwick::Result<Value> {
                 return Value::Int(a[0].AsInt() + a[1].AsInt());
               }};
  // Holds one entry or more for each kind of value used here, with edge cases among them: the
  // largest unsigned 64-bit number, a nil, an empty list, and a string that ends in broken UTF-8.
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

// Declared ahead because Operand and Pipeline call each other.
std::string Pipeline(fuzz::Rng& r, int depth);

// Makes one argument: a name, a number, or a pipeline in parentheses, perhaps with a field taken
// from its result. Past depth 4 only the first two cases remain and neither recurses, so
// parentheses nest at most five deep.
std::string Operand(fuzz::Rng& r, int depth) {
  static const std::vector<std::string> simple = {
      ".",    ".x",   ".s",    ".list", ".m",  ".m.zeta", ".image.tag", ".null", ".big", ".deep",
      ".nope", "$",   "$.x",   "nil",   "true", "\"a\"",  "`b`",       "'c'",   ".u",   ".f", ".deepm.a.a.a"};
  switch (r.Below(depth > 4 ? 2 : 4)) {
    case 0: return r.Pick(simple);
    case 1: return fuzz::Number(r);
    case 2: return "(" + Pipeline(r, depth + 1) + ")";
    default: return "(" + Pipeline(r, depth + 1) + ")" + r.Pick(std::vector<std::string>{".x", ".a.b", ".tag"});
  }
}

// Builds one printf verb in the order a format is read: flags, argument index, width, precision,
// letter. With the flag +, index 01, a star for the width and precision 1e308 it gives
// %+[01]*.1e308d.
std::string Verb(fuzz::Rng& r) {
  std::string v = "%";
  static const std::string flags = "+-# 0";
  for (size_t n = r.Below(3); n > 0; --n) v += flags[r.Below(flags.size())];
  if (r.OneIn(4)) v += "[" + fuzz::Number(r) + "]";
  // A star takes the width from an argument, so such a verb uses up one argument more than its
  // letter suggests.
  if (r.OneIn(3)) v += r.OneIn(3) ? "*" : fuzz::Number(r);
  if (r.OneIn(3)) v += "." + (r.OneIn(3) ? std::string("*") : fuzz::Number(r));
  // The last few characters are there to be refused or handled specially: z and ! are no verbs in
  // Go's fmt.
  static const std::string verbs = "vdsqxXobcUeEfFgGtTp%!z";
  v += verbs[r.Below(verbs.size())];
  return v;
}

// Builds the inside of an action: perhaps an assignment, then one to three commands joined by
// pipes. Half the commands are a function with arguments, the others a bare operand, so calls with
// too few or unsuitable arguments are common.
std::string Pipeline(fuzz::Rng& r, int depth) {
  static const std::vector<std::string> funcs = {"printf", "print", "println", "index", "slice", "len", "eq",
                                                 "ne",     "lt",    "le",      "gt",    "ge",    "and", "or",
                                                 "not",    "html",  "js",      "urlquery", "call"};
  std::string p;
  // Only $v0 to $v2 are used, so that later actions have a chance of hitting a name again. The =
  // form may also name a variable that nothing has declared.
  if (r.OneIn(6)) {
    p += "$v";
    p += std::to_string(r.Below(3));
    p += r.OneIn(2) ? " := " : " = ";
  }
  size_t cmds = 1 + r.Below(3);
  for (size_t c = 0; c < cmds; ++c) {
    if (c) p += " | ";
    if (r.OneIn(2)) {
      std::string f = r.Pick(funcs);
      p += f;
      if (f == "printf") {
        std::string fmt;
        // The number of verbs is drawn apart from the number of arguments below, so the two often
        // disagree.
        for (size_t n = 1 + r.Below(3); n > 0; --n) {
          fmt += Verb(r);
          if (r.OneIn(2)) fmt += 'x';
        }
        p += " \"";
        // Verb yields neither quotes nor backslashes, so the format cannot end its string literal
        // early.
        p += fmt;
        p += '"';
      }
      for (size_t n = r.Below(4); n > 0; --n) {
        p += ' ';
        p += Operand(r, depth);
      }
    } else {
      p += Operand(r, depth);
    }
  }
  return p;
}

// Declared ahead because Block and Body call each other.
std::string Body(fuzz::Rng& r, int depth);

// Makes one piece of a template, with its blocks properly closed. Past depth 6 only the first
// three cases remain; they hold no Body, which ends the recursion. Pipelines start again at depth
// 0, since their parentheses have a limit of their own.
std::string Block(fuzz::Rng& r, int depth) {
  switch (r.Below(depth > 6 ? 3 : 9)) {
    case 0: return "text ";
    case 1: return "{{" + Pipeline(r, 0) + "}}";
    case 2: return "{{/* c */}}";
    case 3: return "{{if " + Pipeline(r, 0) + "}}" + Body(r, depth + 1) + (r.OneIn(2) ? "{{else}}" + Body(r, depth + 1) : "") + "{{end}}";
    case 4: return "{{range " + (r.OneIn(2) ? std::string("$i, $e := ") : "") + Pipeline(r, 0) + "}}" + Body(r, depth + 1) + (r.OneIn(3) ? "{{break}}" : "") + "{{end}}";
    case 5: return "{{with " + Pipeline(r, 0) + "}}" + Body(r, depth + 1) + "{{end}}";
    // The names t0 to t2 are the ones Generate may define, so a call can hit a defined template, a
    // missing one, or the template it stands in.
    case 6: return "{{template \"t" + std::to_string(r.Below(3)) + "\" " + Pipeline(r, 0) + "}}";
    case 7: return "{{block \"t" + std::to_string(r.Below(3)) + "\" .}}" + Body(r, depth + 1) + "{{end}}";
    default: return "{{- " + Pipeline(r, 0) + " -}}";
  }
}

// Joins zero to three blocks, so empty bodies occur too.
std::string Body(fuzz::Rng& r, int depth) {
  std::string b;
  for (size_t n = r.Below(4); n > 0; --n) b += Block(r, depth);
  return b;
}

// Shapes chosen to reach limits: deep nesting, long chains, recursion.
std::string Extreme(fuzz::Rng& r) {
  // Half the time n goes up to 3000, otherwise up to 200; it is at least 1.
  size_t n = 1 + r.Below(r.OneIn(2) ? 3000 : 200);
  auto rep = [](const std::string& s, size_t k) {
    std::string o;
    for (size_t i = 0; i < k; ++i) o += s;
    return o;
  };
  switch (r.Below(10)) {
    case 0: return rep("{{if .x}}", n) + "a" + rep("{{end}}", n);
    case 1: return "{{" + rep("(", n) + "1" + rep(")", n) + "}}";
    case 2: return "{{.x" + rep(" | print", n) + "}}";
    // Every call of r opens n nested blocks before it calls itself again, so block depth and call
    // depth grow together.
    case 3: return "{{define \"r\"}}" + rep("{{with .}}", n) + "{{template \"r\" .}}" + rep("{{end}}", n) +
                   "{{end}}{{template \"r\" 1}}";
    // The remainder keeps the nesting below 300. At 0 no range is left and r calls itself
    // directly.
    case 4: return "{{define \"r\"}}" + rep("{{range 1}}", n % 300) + "{{template \"r\" .}}" + rep("{{end}}", n % 300) +
                   "{{end}}{{template \"r\" 1}}";
    case 5: return "{{" + rep(".a", n) + "}}";
    case 6: return "{{print" + rep(" 1", n) + "}}";
    // There are half as many arguments as verbs: n = 7 gives seven %d and three numbers, so the
    // last four verbs find none.
    case 7: return "{{printf \"" + rep("%d", n) + "\"" + rep(" 1", n / 2) + "}}";
    case 8: return rep("{{$x := 1}}", n) + "{{$x}}";
    // Up to 99 zeros, while the lists in .deep end after 61, so some of these index into the
    // number at the bottom.
    default: return "{{index .deep" + rep(" 0", n % 100) + "}}";
  }
}

// Of ten inputs about four are mutated seeds, three are templates built by Body, one is such a
// template mutated, and two are extreme shapes.
std::string Generate(fuzz::Rng& r) {
  switch (r.Below(10)) {
    case 0:
    case 1:
    case 2:
    case 3: return fuzz::Mutate(r, r.Pick(kSeeds), kDict);
    case 4:
    case 5:
    case 6: {
      std::string defs;
      for (int i = 0; i < 3; ++i) {
        // Each definition is present half the time, which leaves some calls without a target. Its
        // body starts at depth 1, as it already sits inside a block.
        if (r.OneIn(2)) defs += "{{define \"t" + std::to_string(i) + "\"}}" + Body(r, 1) + "{{end}}";
      }
      return defs + Body(r, 0);
    }
    case 7: return fuzz::Mutate(r, Body(r, 0), kDict);
    // A single change, so that the extreme shape mostly survives it.
    default: return r.OneIn(3) ? fuzz::Mutate(r, Extreme(r), kDict, 1) : Extreme(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Static, like delims below, so that the lambdas can use both without capturing them; the data
  // is also built just once.
  static const Value data = Data();
  static const std::vector<std::pair<std::string, std::string>> delims = {
      {"", ""}, {"%{{", "}}%"}, {"${{", "}}$"}, {"<", ">"}, {"{", "}"}, {"[[", "]]"}, {"{{", "{{"},
      {"}}", "{{"}, {"\xff", "\xfe"}, {"-", "-"}, {"/*", "*/"}, {"(", ")"}, {"|", "|"}, {"\xe2\x82\xac", "\xe2\x82"}};
  return fuzz::Main(
      argc, argv,
      [](fuzz::Rng& r) {
        // The first byte picks the delimiters and the option, the rest is the text.
        std::string t = Generate(r);
        // Packs two choices into one byte: head / 3 picks the delimiters and head % 3 the option.
        // Byte 7 gives pair 2, the ${{ one, and missingkey=zero. Three inputs in four keep 0. The
        // table may grow to 85 pairs before the byte overflows.
        char head = static_cast<char>(r.OneIn(4) ? r.Below(delims.size() * 3) : 0);
        return std::string(1, head) + t;
      },
      [](const std::string& input) {
        // There is always a first byte, since the generator puts one before the text even when
        // that is empty. The cast keeps bytes above 127 from turning negative.
        size_t k = static_cast<unsigned char>(input[0]);
        std::string text = input.substr(1);
        const auto& d = delims[(k / 3) % delims.size()];
        if (!d.first.empty()) {
          // Write the text in the chosen delimiters.
          std::string moved;
          // Rewrites both markers in one pass from left to right, so inserted delimiters are not
          // scanned again. With the [[ pair, {{.x}} becomes [[.x]]; single braces are copied as
          // they are.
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
          text = moved;
        }
        // A range over a huge number runs as long as it is told to.
        for (size_t at = text.find("range"); at != std::string::npos; at = text.find("range", at + 1)) {
          // Without a closing brace find returns npos, and min cuts that to the end of the text.
          size_t end = std::min(text.find('}', at), text.size());
          size_t digits = 0;
          // Counts digits in a row and starts again at any other character. After "range", 99999
          // still runs, while 100000 makes the whole input be skipped.
          for (size_t i = at; i < end && digits < 6; ++i) digits = std::isdigit(static_cast<unsigned char>(text[i])) ? digits + 1 : 0;
          if (digits >= 6) return;
        }
        Template t("fuzz");
        // The delimiters have to be set before Parse, which splits the text by them.
        t.Delims(d.first, d.second);
        static const char* opts[] = {"missingkey=invalid", "missingkey=zero", "missingkey=error"};
        (void)t.Option(opts[k % 3]);
        // A text that Parse turns down has nothing to execute, so the input ends here.
        if (t.Parse(text)) return;
        std::string out;
        (void)t.Execute(out, data);
      });
}
