#include "conversion/chinese/open_cc.h"

#include "conversion/chinese/frozen_tries.h"
#include "conversion/chinese/open_cc_error.h"
#include "conversion/chinese/presets.h"
#include "conversion/chinese/trie.h"
#include "util/process_heap.h"
#include "util/text.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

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

Converter OpenCC::sharedConverter(std::string_view from, std::string_view to) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, Converter> built;
    // Built under the lock: a second caller of the same direction waits for the first build instead of
    // making a copy of its own.
    std::lock_guard lock(mutex);
    std::pair<std::string, std::string> key{std::string(from), std::string(to)};
    if (const auto found = built.find(key); found != built.end())
        return found->second;
    Converter converter = OpenCC::converter(from, to);
    built.emplace(std::move(key), converter);
    return converter;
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
        // The program's own groups were built with it: their tables are read in place, not built on the heap.
        if (const auto key = group.compiledInKey()) {
            if (const std::string_view image = frozenTrieImage(*key); !image.empty()) {
                // What the last conversions touched of them need not stay resident while the program idles.
                static const bool released = [] {
                    const std::string_view images = frozenTrieImages();
                    releaseReadOnlyPagesWithHeap(images.data(), images.size());
                    return true;
                }();
                (void)released;
                tries.push_back(Trie::overImage(image));
                continue;
            }
        }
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
