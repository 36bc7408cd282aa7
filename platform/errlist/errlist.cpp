/*
 * Gathers failure texts in order of arrival and joins them into one bulleted error, or no error
 * when none came.
 */
#include "platform/errlist/errlist.h"

namespace tarnwick::errlist {

std::string Format(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return "1 error occurred:\n\t* " + items[0] + "\n\n";
  std::string out = std::to_string(items.size()) + " errors occurred:\n\t";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "\n\t";
    out += "* ";
    out += items[i];
  }
  out += "\n\n";
  return out;
}

void List::Append(const Error& err) {
  // Only the text is kept, so Is and RpcCode cannot reach the original error afterwards.
  if (err) items_.push_back(err.Text());
}

void List::Append(std::string text) { items_.push_back(std::move(text)); }

Error List::ToError() const {
  if (items_.empty()) return Error();
  return Error(Format(items_));
}

}  // namespace tarnwick::errlist
