#pragma once
// Names, paths and passwords as the components hand them to the engine: at most 255 bytes, cut
// at a character boundary; paths with "/" where a user typed "\".

#include "platform/text/Utf8.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr size_t MaxComponentText = 255;

inline std::string CutComponentText(std::string_view text) {
    return Utf8Cut(text, MaxComponentText);
}

inline std::string ComponentPath(std::string_view text) {
    std::string path(text);
    std::replace(path.begin(), path.end(), '\\', '/');
    return CutComponentText(path);
}

} // namespace vorn
