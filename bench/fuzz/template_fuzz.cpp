// Fuzzes the templating of workflow files: a values file, --set pairs and a
// workflow text with client- and server-side actions, all mutated or
// generated. Usage: fuzz_template COUNT SEED [--start I] [--timeout S]

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/fuzz/fuzz.h"
#include "pkg/template/template.h"

namespace {

// Values files to mutate. Among them are an alias to the very list that contains it, a repeated
// key, documents whose top level is no map, and numbers beyond 64 bits or the range of double.
const std::vector<std::string> kValues = {
    "image: {tag: 1.0, name: base}\n1: one\n\"1\": text\nn: 42\nok: true\nnone:\nl: [a, 2]\n",
    "image:\n  repository: registry.example.org/ml/trainer\n  tag: \"2.0\"\ntrain:\n  epochs: 10\n  env:\n"
    "    LEARNING_RATE: 0.001\n    BATCH_SIZE: 64\n",
    "a: &x [1, 2, {b: *x}]\nc: *x\n",
    "a: 1\nb: 2\na: 3\n",
    "- a\n- b\n",
    "just text\n",
    "~\n",
    "? [a, b]\n: c\n",
    "big: 1e400\nneg: -9223372036854775809\nu: 18446744073709551615\nhex: 0x1F\n",
    "k: !!binary aGVsbG8=\nt: !!timestamp 2001-12-14\n",
    "m: {a: {b: {c: {d: [[[[1]]]]}}}}\n",
};

// Sets with empty keys, empty path steps, doubled signs and a key given twice, next to plain ones.
const std::vector<std::string> kSets = {"image.tag=1.3", "a.b=1", "a=2", "a=1,", ",b=2", "x=1,x=2", "", "=",
                                        "a==b", "a.=1", ".a=1", "a..b=1", "a=", "a=b=c", "a.b.c.d.e=f",
                                        "image.tag=2.1,train.shards=8", "\xff=\xfe", "a=1,,b=2"};

// Workflow texts using both kinds of delimiters. In the last one the first action prints an
// opening ${{, so its result reads ${{.x}}$, an action that was not there before.
const std::vector<std::string> kWorkflows = {
    "version: v1\nimage: %{{ .image.repository }}%:%{{ .image.tag }}%\ntoken: ${{ secret \"registry-token\" }}$\n",
    "x: %{{ .a }}%\n", "x: %{{ range .l }}%- %{{ . }}%\n%{{ end }}%", "pw: ${{ secret \"db\" }}$ %{{ .client }}%",
    "b: ${{ .x }}$", "${{ vault \"db\" }}$", "%{{ printf \"%v\" . }}%", "%{{ toYaml . }}%",
    "%{{ with .train }}%%{{ .epochs }}%%{{ end }}%", "%{{ index . \"1\" }}%", "%{{ .m.a.b.c.d }}%",
    "${{ secret (printf \"%s\" \"x\") }}$", "%{{ \"${{\" }}%.x}}$",
};

const std::vector<std::string> kDict = {"%{{", "}}%", "${{", "}}$", "{{", "}}", ".", ",", "=", ":", "\n", "  ",
                                        "- ", "[", "]", "{", "}", "&a", "*a", "!!str", "secret", "\"", "'", "#",
                                        "\xff", "%{{ . }}%", "${{ . }}$", "%{{ end }}%", "%{{ range . }}%"};

std::string Key(fuzz::Rng& r) {
  static const std::vector<std::string> names = {"a", "b", "image", "tag", "x", "1", "é", "\xff", "a b", "A"};
  return r.Pick(names);
}

// Makes the text of one --set argument: pairs of a dotted path and a value, joined by commas, or a
// mutated sample.
std::string Set(fuzz::Rng& r) {
  if (r.OneIn(3)) return fuzz::Mutate(r, r.Pick(kSets), kDict);
  std::string s;
  // Either many pairs or a deep path, not both: with up to 19999 pairs each path keeps to four
  // keys, which bounds the length.
  bool many = r.OneIn(10);
  size_t pairs = many ? r.Below(20000) : 1 + r.Below(4);
  for (size_t p = 0; p < pairs; ++p) {
    if (p) s += ",";
    size_t depth = 1 + r.Below(4);
    // One path in ten gets up to 200 keys, and one in ten of those up to 70000.
    if (!many && r.OneIn(10)) depth = 1 + r.Below(r.OneIn(10) ? 70000 : 200);
    std::string k = Key(r);
    for (size_t d = 1; d < depth; ++d) {
      k += ".";
      k += Key(r);
    }
    s += k;
    s += "=";
    // One long value at most: the system caps an argument near 128 KiB.
    s += (p == 0 && r.OneIn(20)) ? std::string(r.Below(200000), 'v') : fuzz::Number(r);
  }
  return s;
}

std::string Values(fuzz::Rng& r) {
  if (r.OneIn(5)) {
    // Nesting near and past the reader's limit.
    size_t n = 1 + r.Below(300);
    std::string s = "a: ";
    for (size_t i = 0; i < n; ++i) s += r.OneIn(2) ? "[" : "{k: ";
    return s + "1" + std::string(n, ']') + "\n";
  }
  return fuzz::Mutate(r, r.Pick(kValues), kDict);
}

// Inputs are three parts joined by NUL bytes: values, sets (split by \x01)
// and the workflow text.
std::string Generate(fuzz::Rng& r) {
  std::string values = r.OneIn(4) ? std::string() : Values(r);
  std::string sets;
  // The \x01 follows every set, the last included, so Run needs no special case for the tail and
  // an empty set still arrives as an empty entry.
  for (size_t n = r.Below(4); n > 0; --n) sets += Set(r) + "\x01";
  std::string wf = r.OneIn(3) ? fuzz::Mutate(r, r.Pick(kWorkflows), kDict) : r.Pick(kWorkflows);
  return values + std::string(1, '\0') + sets + std::string(1, '\0') + wf;
}

// Takes apart what Generate joined. Mutate can put a NUL into a part and so shift the split, but
// Generate always adds two, so both searches succeed.
void Run(const std::string& input) {
  size_t a = input.find('\0');
  size_t b = input.find('\0', a + 1);
  std::string values = input.substr(0, a);
  std::string sets_text = input.substr(a + 1, b - a - 1);
  std::string wf = input.substr(b + 1);
  std::vector<std::string> sets;
  // Each \x01 ends one set: "a=1\x01b=2\x01" gives a=1 and b=2, and no third, empty one.
  for (size_t start = 0, i; (i = sets_text.find('\x01', start)) != std::string::npos; start = i + 1) {
    sets.push_back(sets_text.substr(start, i - start));
  }
  // The process id keeps drivers that run side by side from writing over each other's file.
  static const std::string path = "/tmp/fuzz_template_values." + std::to_string(getpid()) + ".yaml";
  std::string use_path;
  if (!values.empty()) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed on.
    std::ofstream(path, std::ios::binary) << values;
    use_path = path;
  }
  (void)tarnwick::template_::TemplateWorkflow(wf, use_path, sets);
}

}  // namespace

// Generate and Run share only the input string, so an index and a seed are enough to rebuild a
// case.
int main(int argc, char** argv) { return fuzz::Main(argc, argv, Generate, Run); }
