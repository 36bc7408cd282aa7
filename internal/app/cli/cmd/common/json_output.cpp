/*
 * Encodes values and API messages as JSON and hands the finished text to the stream. JSONValue
 * walks its own tree: lists and objects call WriteJSON again for their elements, and the first
 * error ends the walk.
 */
#include "internal/app/cli/cmd/common/json_output.h"

#include "pkg/api/v1/print_json.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::common {

::tarnwick::Error JSONValue::WriteJSON(json::Writer& w) const {
  // Each type the variant can hold has its own overload, so a new alternative needs one here as
  // well.
  struct Visit {
    json::Writer& w;
    Error operator()(std::nullptr_t) const {
      w.Null();
      return {};
    }
    Error operator()(bool b) const {
      w.Bool(b);
      return {};
    }
    Error operator()(int64_t i) const {
      w.Int(i);
      return {};
    }
    Error operator()(uint64_t u) const {
      w.Uint(u);
      return {};
    }
    Error operator()(double d) const {
      // JSON has no form for NaN or infinity, so such a number fails the whole value.
      if (!w.Double(d)) return Error(fmt::Sprintf("json: unsupported value: %v", d));
      return {};
    }
    Error operator()(const std::string& s) const {
      w.String(s);
      return {};
    }
    Error operator()(const Array& a) const {
      w.BeginArray();
      for (const auto& e : a) {
        if (Error err = e.WriteJSON(w); err) return err;
      }
      w.EndArray();
      return {};
    }
    Error operator()(const Object& o) const {
      w.BeginObject();
      for (const auto& [k, v] : o) {
        w.Key(k);
        if (Error err = v.WriteJSON(w); err) return err;
      }
      w.EndObject();
      return {};
    }
  };
  return std::visit(Visit{w}, v_);
}

Error WriteJSONText(std::ostream& out, const std::string& text) { return json::WriteDocument(out, text); }

Error WriteJSON(std::ostream& out, const google::protobuf::Message& message) {
  std::string text;
  json::Writer w(text);
  // Returning here keeps a half-written message in the local text, away from the stream.
  if (Error err = api::v1::WriteMessageJSON(w, message); err) return err;
  return WriteJSONText(out, text);
}

}  // namespace tarnwick::cli::cmd::common
