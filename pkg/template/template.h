#pragma once

// Templating of workflow files. A workflow file may hold client-side
// actions between "%{{" and "}}%", filled in here from template values (a
// YAML values file and --set pairs), and server-side actions between "${{"
// and "}}$", which the cluster resolves: here they are only checked.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/gotemplate/template.h"

namespace tarnwick::template_ {

// A values map; nullptr stands for an absent one. Maps nested in it are
// held by reference, so merging changes them in place.
using Values = std::shared_ptr<gotemplate::Map>;

// Renders the client-side actions of text with the values of the values
// file (none when values_path is empty) and the --set arguments, which win
// over the file, later ones over earlier ones; then checks the server-side
// actions of text as given.
Result<std::string> TemplateWorkflow(std::string_view text, const std::string& values_path,
                                     const std::vector<std::string>& sets);

// The values file read strictly as YAML; an empty path or an empty file
// gives an empty map.
Result<Values> ParseValues(const std::string& path);
// The --set arguments merged in order, each one a list of key=value pairs
// separated by commas.
Result<Values> ParseSets(const std::vector<std::string>& sets);
Result<Values> ParseSet(std::string_view set);
// "a.b.c=v" as nested maps down to the text v; an empty pair gives an
// empty map.
Result<Values> ParseKeyValuePair(std::string_view pair);

// Merges secondary under primary, key by key: where both hold maps they are
// merged the same way, otherwise the primary's value stays. Returns primary
// (changed in place), a new map when primary is absent, nullptr when both
// are.
Values CoalesceMaps(Values primary, const Values& secondary);

// Runs the client-side template text over values; a path to a missing key
// fails.
Result<std::string> Execute(std::string_view text, const Values& values);
// Parses the server-side actions of text with funcs as their only
// functions and runs them with no data, so that any read of data fails.
Error ServerSideValidate(const gotemplate::FuncMap& funcs, std::string_view text);

// The function table of the server-side check: secret takes a secret's
// name and stands in for its value.
gotemplate::FuncMap ServerSideFuncs();

}  // namespace tarnwick::template_
