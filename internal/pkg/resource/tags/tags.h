#pragma once

// Keys of the tags and annotations that the cluster puts on compute
// resources: the label domain, "/resource." and the tag's name.

#include <string>
#include <string_view>

namespace tarnwick::resource::tags {

// The one label domain of every resource tag and annotation key.
inline constexpr std::string_view kLabelDomain = "tarnwick.io";

// The name of a resource tag.
struct resourceTag {
  std::string name;

  // "tarnwick.io/resource." and the name.
  std::string Tag() const;
};

// The cordon mark of a resource (value "true" while cordoned).
inline const resourceTag Cordon{"cordon"};

}  // namespace tarnwick::resource::tags
