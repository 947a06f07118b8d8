#pragma once

#include "conversion/chinese/dict_group.h"

#include <functional>
#include <map>
#include <string>

namespace quillora::chinese {

using LocaleGroups = std::map<std::string, DictGroup, std::less<>>;

// The locales a converter may convert from (into OpenCC's intermediate Traditional form) and to.
struct LocalePreset {
    LocaleGroups from;
    LocaleGroups to;
};

} // namespace quillora::chinese
