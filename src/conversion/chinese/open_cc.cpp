#include "conversion/chinese/open_cc.h"

#include "conversion/chinese/open_cc_error.h"
#include "conversion/chinese/presets.h"
#include "conversion/chinese/trie.h"
#include "util/text.h"

#include <memory>

namespace quillora::chinese {

namespace {

// "t" is the intermediate form: no step. Blank names are missing; other names are looked up as written.
const DictGroup* lookUp(const LocaleGroups& groups, const std::string& name, const char* option) {
    if (isBlank(name))
        throw OpenCCError::missingLocale(option);
    if (name == "t")
        return nullptr;
    const auto found = groups.find(name);
    if (found == groups.end())
        throw OpenCCError::unknownLocale(option, name);
    return &found->second;
}

} // namespace

Converter OpenCC::converter(std::string_view from, std::string_view to) {
    return Presets::Full.converter(from, to);
}

Converter OpenCC::converter(const ConverterOptions& options) {
    return Presets::Full.converter(options);
}

LocalePreset OpenCC::preset() {
    return Presets::Full.locale();
}

OpenCC::Builder OpenCC::converterBuilder(LocalePreset localePreset) {
    return [preset = std::move(localePreset)](const ConverterOptions& options) {
        std::vector<DictGroup> groups;
        if (const DictGroup* from = lookUp(preset.from, options.from, "from"))
            groups.push_back(*from);
        if (const DictGroup* to = lookUp(preset.to, options.to, "to"))
            groups.push_back(*to);
        return converterFactory(groups);
    };
}

Converter OpenCC::converterFactory(const std::vector<DictGroup>& groups) {
    std::vector<std::shared_ptr<const Trie>> tries;
    tries.reserve(groups.size());
    for (const DictGroup& group : groups) {
        auto trie = std::make_shared<Trie>();
        group.load(*trie);
        tries.push_back(std::move(trie));
    }
    return Converter(std::move(tries));
}

Converter OpenCC::customConverter(Dict dict) {
    return converterFactory({DictGroup{{std::move(dict)}}});
}

} // namespace quillora::chinese
