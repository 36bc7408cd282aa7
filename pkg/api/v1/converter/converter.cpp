/*
 * Turns API addresses, conditions and policies into their policy model forms, and model addresses
 * back into API ones. A policy has its conditions converted first by ConditionsToNodes, which
 * builds one tree per condition through newConditionChild, and that takes its single nodes from
 * newConditionNode. An error at any of these levels is handed up unchanged, and no partly built
 * result is returned.
 */
#include "pkg/api/v1/converter/converter.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/fmt/fmt.h"

namespace tarnwick::api::v1::converter {

namespace model = iam::iamtypes;

namespace {

const char kNoRealm[] = "Realm must be specified";

// The node of c without its operands.
Result<model::Node> newConditionNode(const Condition& c) {
  model::Node n;
  // The string case and the unset case leave Typeof alone: a new node is already a string leaf, so
  // a condition without a member becomes an empty string.
  switch (c.type_case()) {
    case Condition::kString:
      n.String = c.string();
      break;
    case Condition::kBool:
      n.Typeof = model::TypeOf::Bool;
      n.Bool = c.bool_();
      break;
    case Condition::kInt64:
      n.Typeof = model::TypeOf::Int;
      n.Int = c.int64();
      break;
    case Condition::kOperator: {
      // An unset record reads as the default one: an empty name.
      const Condition_Op& op = c.operator_();
      n.Typeof = model::TypeOf::Operator;
      n.Operator = model::ToOperator(op.operator_());
      // Names must match a known operator exactly, so "eq" is refused, and so is the empty name of
      // an unset record.
      if (n.Operator == model::Operator::Invalid) {
        return Error(fmt::Sprintf("unknown operator %q in condition", op.operator_()));
      }
      n.Operands.reserve(static_cast<size_t>(op.operands_size()));
      break;
    }
    case Condition::TYPE_NOT_SET:
      break;
  }
  return n;
}

// The tree of c, built with a stack of its own: a condition tree may nest
// as deep as the wire allows.
Result<model::Node> newConditionChild(const Condition& c) {
  // A node whose operands are still being built. condition points into the caller's message, and
  // next is the index of the first operand not yet opened.
  struct Frame {
    const Condition* condition;
    model::Node node;
    int next = 0;
  };
  std::vector<Frame> stack;
  auto open = [&stack](const Condition& at) -> Error {
    auto n = newConditionNode(at);
    if (!n.ok()) return n.error();
    stack.push_back(Frame{&at, std::move(*n)});
    return {};
  };
  if (Error err = open(c); err) return err;
  for (;;) {
    // Fetched anew in each round, because open may grow the vector and move the frames.
    Frame& top = stack.back();
    if (top.condition->type_case() == Condition::kOperator && top.next < top.condition->operator_().operands_size()) {
      // next is advanced before open runs; after the push inside open, top may dangle.
      if (Error err = open(top.condition->operator_().operands(top.next++)); err) return err;
      continue;
    }
    // The node is finished and moves into its parent. For And(a, b), a is closed and appended
    // before b is opened, so operands keep their order; the root finds the stack empty and is
    // returned.
    model::Node done = std::move(top.node);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().node.Operands.push_back(std::make_shared<const model::Node>(std::move(done)));
  }
}

}  // namespace

Result<model::IamObject> ToInternal(const IamObject* msg) {
  if (msg == nullptr || msg->realm_id().empty()) return Error(kNoRealm);
  model::IamObject obj;
  obj.Realm = msg->realm_id();
  obj.Account = msg->account_id();
  obj.Service = msg->service();
  obj.Path = msg->path();
  obj.Resource = msg->resource();
  obj.Details.assign(msg->details().begin(), msg->details().end());
  return obj;
}

Result<IamObject> IamObjectToAPI(const model::IamObject& obj) {
  if (obj.Realm.empty()) return Error(kNoRealm);
  IamObject msg;
  msg.set_realm_id(obj.Realm);
  msg.set_account_id(obj.Account);
  msg.set_service(obj.Service);
  msg.set_path(obj.Path);
  msg.set_resource(obj.Resource);
  for (const auto& d : obj.Details) msg.add_details(d);
  return msg;
}

Result<std::vector<model::Node>> ConditionsToNodes(const google::protobuf::RepeatedPtrField<Condition>& conditions) {
  std::vector<model::Node> out;
  out.reserve(static_cast<size_t>(conditions.size()));
  for (const Condition& c : conditions) {
    auto n = newConditionChild(c);
    if (!n.ok()) return n.error();
    out.push_back(std::move(*n));
  }
  return out;
}

Result<model::Policy> ToInternal(const Policy& msg) {
  auto conditions = ConditionsToNodes(msg.conditions());
  if (!conditions.ok()) return conditions.error();
  model::Policy p;
  p.Realm = msg.realm();
  p.Name = msg.name();
  p.Subject = msg.subject();
  p.Verb = msg.verb();
  p.Object = msg.object();
  p.Allow = msg.allow();
  // An absent wrapper leaves the optional unset, while a present empty one yields an optional
  // holding "". For the invert flags below, absent and false both give false.
  if (msg.has_adjective()) p.Adjective = msg.adjective().value();
  if (msg.has_adverb()) p.Adverb = msg.adverb().value();
  if (msg.has_object_adjective()) p.ObjectAdjective = msg.object_adjective().value();
  p.InvertSubject = msg.has_invert_subject() && msg.invert_subject().value();
  p.InvertVerb = msg.has_invert_verb() && msg.invert_verb().value();
  p.InvertObject = msg.has_invert_object() && msg.invert_object().value();
  p.Conditions = std::move(*conditions);
  return p;
}

}  // namespace tarnwick::api::v1::converter
