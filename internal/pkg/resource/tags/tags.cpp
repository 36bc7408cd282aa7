/*
 * Builds a resource tag's key by putting the label domain before its name.
 */
#include "internal/pkg/resource/tags/tags.h"

namespace tarnwick::resource::tags {

std::string resourceTag::Tag() const {
  std::string key(kLabelDomain);
  key += "/resource.";
  key += name;
  return key;
}

}  // namespace tarnwick::resource::tags
