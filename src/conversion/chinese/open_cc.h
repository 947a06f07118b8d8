#pragma once

#include "conversion/chinese/converter.h"
#include "conversion/chinese/dict.h"
#include "conversion/chinese/dict_group.h"
#include "conversion/chinese/locale_preset.h"

#include <functional>
#include <string_view>
#include <vector>

namespace quillora::chinese {

// Building converters. The application's two: converter("cn", "tw") for Traditional (Taiwan) output and
// converter("tw", "cn") for Simplified output. The locale "t" stands for the intermediate form itself and
// adds no step.
struct OpenCC {
    using Builder = std::function<Converter(const ConverterOptions&)>;

    // Over the full preset; throw OpenCCError.
    static Converter converter(std::string_view from, std::string_view to);
    static Converter converter(const ConverterOptions& options);
    // The same converter, built once per pair of locales for the whole process and shared by every caller:
    // the tables of one direction take megabytes, and each copy would stay resident as long as its holder.
    // A build that throws is tried again by the next call.
    static Converter sharedConverter(std::string_view from, std::string_view to);
    static LocalePreset preset();

    // The building operation over a preset: the from group, then the to group, each loaded into a new trie.
    static Builder converterBuilder(LocalePreset localePreset);
    // One trie per group, applied in order.
    static Converter converterFactory(const std::vector<DictGroup>& groups);
    static Converter customConverter(Dict dict);
};

} // namespace quillora::chinese
