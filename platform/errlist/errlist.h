#pragma once

// A list of failures reported as one error:
//   "1 error occurred:\n\t* first\n\n"
//   "2 errors occurred:\n\t* first\n\t* second\n\n"

#include <string>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::errlist {

// The text of a list of failures; an empty list gives an empty text.
std::string Format(const std::vector<std::string>& items);

class List {
 public:
  // Adds one failure; an empty error adds nothing.
  void Append(const Error& err);
  void Append(std::string text);

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<std::string>& Items() const { return items_; }

  // The list as one error, or no error when it is empty.
  Error ToError() const;

 private:
  std::vector<std::string> items_;
};

}  // namespace tarnwick::errlist
