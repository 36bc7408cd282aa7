#pragma once

// The access-control vocabulary: object addresses and their long string
// form, access requests with their call context, condition trees and
// policy records. Kept apart from the API schema; pkg/api/v1/converter
// translates between the two.

#include <re2/re2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::iam::iamtypes {

// The address of a protected object.
struct IamObject {
  std::string Realm;
  std::string Account;
  std::string Service;
  std::string Path;
  std::string Resource;
  std::vector<std::string> Details;

  // "zuq", the five fields and each detail joined by ":", nothing escaped.
  std::string ToString() const;
  std::string String() const { return ToString(); }

  const std::string& GetRealm() const { return Realm; }
  const std::string& GetAccount() const { return Account; }
  const std::string& GetService() const { return Service; }
  const std::string& GetPath() const { return Path; }
  const std::string& GetResource() const { return Resource; }
  const std::vector<std::string>& GetDetails() const { return Details; }

  bool operator==(const IamObject&) const = default;
};

// The address of a realm: service "account", resource "realm", the rest
// empty.
inline IamObject GetRealmIamObject(const std::string& realm) {
  return IamObject{realm, "", "account", "", "realm", {}};
}

// The compiled pattern of the long string form. Built on first use and only
// read afterwards, so it may be matched from any thread.
const RE2& LongFormZUQObject();

// Parses the long string form; text that does not match fails with
// "unable to parse object: " and the text.
Result<IamObject> ParseResourceObject(std::string_view text);

// The address of a realm: service "account", resource "realm", nothing else
// but the realm.
IamObject GetRealmIamObject(std::string_view realm);

// Group name -> submatch of the first match of re in text; empty when there
// is no match. Groups that took no part give empty text.
std::map<std::string, std::string> FindStringMatchesByParameter(const RE2& re, std::string_view text);

// An access request.
struct Request {
  std::string Subject;
  std::vector<std::string> Adjectives;
  std::string Verb;
  std::vector<std::string> Adverbs;
  std::string Object;  // long string form
  std::vector<std::string> ObjectAdjectives;

  // Object parsed afresh on every call.
  Result<IamObject> GetStructuredObject() const;
};

// Where a request comes from and goes to.
struct ClientContext {
  std::string SourcingAccount;
  std::string DestinationAccount;
  std::string SourceRealm;
  std::string DestinationRealm;

  const std::string& GetSourceRealm() const { return SourceRealm; }
  const std::string& GetDestinationRealm() const { return DestinationRealm; }
  const std::string& GetSourcingAccount() const { return SourcingAccount; }
  const std::string& GetDestinationAccount() const { return DestinationAccount; }
};

// Kind number of a node; any value other than Operator is a leaf.
enum class TypeOf : int {
  String = 0,
  Bool = 1,
  Int = 2,
  Operator = 3,
};

// Operator number; Invalid stands for a name that is none of the others.
enum class Operator : int {
  Invalid = -1,
  Eq = 0,
  Neq = 1,
  Id = 2,
  Concat = 3,
  ReEq = 4,
  GlobEq = 5,
  Not = 6,
  Xor = 7,
  Or = 8,
  And = 9,
  Exists = 10,
  Add = 11,
  Subtract = 12,
  LessThan = 13,
  GreaterThan = 14,
  LessThanEqual = 15,
  GreaterThanEqual = 16,
  Macro = 17,
};

// The operator's number by its exact name ("Eq" ... "Macro"), else Invalid.
iamtypes::Operator ToOperator(std::string_view name);

// One node of a condition tree. Trees are built once and then only read, so
// subtrees are shared rather than copied. A null operand is an absent node,
// which evaluation refuses.
struct Node {
  iamtypes::TypeOf Typeof = iamtypes::TypeOf::String;
  std::string String;
  bool Bool = false;
  int64_t Int = 0;
  iamtypes::Operator Operator = iamtypes::Operator::Eq;
  std::vector<std::shared_ptr<const Node>> Operands;

  // Reduces the tree to one leaf. The result either points into this tree
  // (a leaf is its own result, Id hands back its argument) without owning
  // it, so it is valid while the tree lives, or owns a new leaf.
  Result<std::shared_ptr<const Node>> Eval(const Request& req, const ClientContext& ctx) const;

  // Eval that demands a bool leaf; false whenever there is an error.
  Result<bool> EvalMatch(const Request& req, const ClientContext& ctx) const;
};

// One access policy. The fields are carried as data; nothing here decides a
// whole policy.
struct Policy {
  std::string Realm;
  std::string Name;
  std::string Subject;
  std::optional<std::string> Adjective;
  std::string Verb;
  std::optional<std::string> Adverb;
  std::string Object;
  std::optional<std::string> ObjectAdjective;
  bool Allow = false;
  bool InvertSubject = false;
  bool InvertVerb = false;
  bool InvertObject = false;
  std::vector<Node> Conditions;  // roots of the condition trees
};

}  // namespace tarnwick::iam::iamtypes
