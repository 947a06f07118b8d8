#pragma once

#include "conversion/chinese/converter.h"
#include "conversion/chinese/locale_preset.h"

#include <string_view>

namespace quillora::chinese {

// A named choice of locales that converters may be built over.
class Preset {
public:
    using Make = LocalePreset (*)();
    constexpr explicit Preset(Make make) : make_(make) {}

    LocalePreset locale() const { return make_(); }
    // Throw OpenCCError for a missing or unknown locale.
    Converter converter(std::string_view from, std::string_view to) const;
    Converter converter(const ConverterOptions& options) const;

private:
    Make make_;
};

struct Presets {
    // Every locale both ways.
    static const Preset Full;
    // From "cn" only, to every Traditional and Japanese locale.
    static const Preset Cn2t;
    // From every Traditional and Japanese locale, to "cn" only.
    static const Preset T2cn;
};

} // namespace quillora::chinese
