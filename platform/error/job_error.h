#pragma once

// An error whose text carries the invisible separator U+2063 in front of
// the message (and of the cause), so a job's failure can be told apart.
// Lives here, at the bottom, so that any layer can mark its failures.

#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.h"

namespace tarnwick {

class JobError {
 public:
  static JobError New(std::string_view message);
  static JobError Wrap(const ::tarnwick::Error& cause, std::string_view message);

  const std::string& String() const { return text_; }
  const std::string& Error() const { return text_; }
  ::tarnwick::Error Err() const { return ::tarnwick::Error(text_); }

 private:
  explicit JobError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace tarnwick
