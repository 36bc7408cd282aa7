/*
 * An error is a shared pointer to an immutable node, and wrapping makes a new node that points at
 * its cause, so chains can share their tails. Is and RpcCode walk from the outermost node inwards,
 * while JobError keeps flat text only.
 */
#include "platform/error/error.h"
#include "platform/error/job_error.h"

namespace tarnwick {

namespace {
const std::string kEmpty;
}

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, std::nullopt})) {}

Error Error::Sentinel(std::string text) { return Error(std::move(text)); }

Error Error::Wrap(const Error& cause, std::string_view message, std::string_view sep) {
  if (!cause) return Error();
  std::string text;
  text.reserve(message.size() + sep.size() + cause.Text().size());
  text.append(message).append(sep).append(cause.Text());
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, std::nullopt}));
}

Error Error::Rpc(int code, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, code}));
}

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

bool Error::Is(const Error& sentinel) const {
  // An empty sentinel matches only an empty error.
  if (!sentinel.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Identity is the node's address, so two sentinels that both read "EOF" differ.
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

std::optional<int> Error::RpcCode() const {
  std::optional<int> code;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // The walk goes on after a hit, so the deepest code replaces outer ones.
    if (n->rpc_code) code = n->rpc_code;
  }
  return code;
}

namespace {
constexpr std::string_view kInvisibleSeparator = "\xE2\x81\xA3";  // U+2063
}  // namespace

JobError JobError::New(std::string_view message) {
  std::string text(kInvisibleSeparator);
  text.append(message);
  return JobError(std::move(text));
}

JobError JobError::Wrap(const ::tarnwick::Error& cause, std::string_view message) {
  std::string text(kInvisibleSeparator);
  // The cause is copied as text, so Is cannot find it later.
  text.append(message).append(": ").append(kInvisibleSeparator).append(cause.Text());
  return JobError(std::move(text));
}

}  // namespace tarnwick
