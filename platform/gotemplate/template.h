#pragma once

// A text template engine for the template language of Go's text/template:
// text and actions between delimiters, comments, trim markers, pipelines,
// field and key chains, variables, if/else, range (with break and
// continue), with, define/template/block, the built-in functions and a
// function table of the caller's.
//
//   gotemplate::Template t;                  // the name is empty
//   t.Delims("%{{", "}}%");
//   t.Option("missingkey=error");
//   if (auto err = t.Parse(text); err) ...   // "template: :3: ..." errors
//   std::string out;
//   if (auto err = t.Execute(out, data); err) ...
//
// Error texts follow the language's own: parse errors name the line,
// execution errors the line and column of the action and the action itself.
//
// Execution is bounded (see Limits): a template that would write more, work
// longer or make larger texts than its limits allow fails with an error
// naming the limit, whatever its data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/gotemplate/format.h"
#include "platform/gotemplate/parse.h"
#include "platform/gotemplate/value.h"

namespace tarnwick::gotemplate {

enum class MissingKey { Invalid, Zero, Error };

struct Limits {
  // Bytes of output, and of any one text a function makes.
  size_t max_output = size_t{64} << 20;
  // Steps of work: nodes walked, pipelines, commands, arguments and fields
  // evaluated, range iterations, function calls, and long texts and lists
  // compared or copied (64 bytes a step).
  uint64_t max_steps = 50'000'000;
  // Bytes of texts (and lists) that functions make, added up over the run.
  size_t max_made = size_t{256} << 20;
};

class Template {
 public:
  explicit Template(std::string name = "");

  // Empty delimiters stand for the defaults "{{" and "}}".
  Template& Delims(std::string_view left, std::string_view right);
  // Functions that actions may call, besides the built-in ones (which they
  // replace when named alike). Must come before Parse.
  Template& Funcs(const FuncMap& funcs);
  // "missingkey=default" or "missingkey=invalid", "missingkey=zero",
  // "missingkey=error".
  Error Option(std::string_view option);
  Template& SetLimits(const Limits& limits);

  // Parses text as the body of this template; templates it defines join the
  // set. Several calls may add more definitions.
  Error Parse(std::string_view text);
  // The same without a copy of text, which must then stay alive and
  // unchanged as long as the template.
  Error ParseBorrowed(std::string_view text);

  // Runs this template with data as dot. Output written before a failure
  // stays in out.
  Error Execute(std::string& out, const Value& data) const;
  // Runs it for its errors only, the output counted and dropped.
  Error Check(const Value& data) const;
  // Runs the template of the set named name.
  Error ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

  const std::string& Name() const { return name_; }
  // Whether the set holds a template of this name.
  bool Lookup(std::string_view name) const;

 private:
  struct Common {
    parse::TreeSet trees;
    FuncMap funcs;
    MissingKey missing_key = MissingKey::Invalid;
    Limits limits;
  };
  Error ParseText(std::string_view text, std::shared_ptr<const std::string> owner);
  Error ExecuteTree(std::string* out, const std::string& name, const Value& data) const;

  std::string name_;
  std::string left_, right_;
  std::shared_ptr<Common> common_;
};

}  // namespace tarnwick::gotemplate
