/*
 * Defines the three presets as function pointers. Each locale() call builds a fresh LocalePreset
 * from the compiled-in texts, and nothing is built when the program starts.
 */
#include "conversion/chinese/presets.h"

#include "conversion/chinese/locale.h"
#include "conversion/chinese/open_cc.h"

namespace quillora::chinese {

namespace {

LocalePreset fullPreset() {
    return LocalePreset{Locale::fromMap(), Locale::toMap()};
}

LocalePreset cn2tPreset() {
    return LocalePreset{{{"cn", Locale::From::cn()}},
                        {{"hk", Locale::To::hk()},
                         {"tw", Locale::To::tw()},
                         {"tw2", Locale::To::tw2()},
                         {"twp", Locale::To::twp()},
                         {"jp", Locale::To::jp()}}};
}

LocalePreset t2cnPreset() {
    return LocalePreset{{{"hk", Locale::From::hk()},
                         {"tw", Locale::From::tw()},
                         {"tw2", Locale::From::tw2()},
                         {"twp", Locale::From::twp()},
                         {"jp", Locale::From::jp()}},
                        {{"cn", Locale::To::cn()}}};
}

} // namespace

// The constexpr constructor makes these constants constant-initialized, ready before any dynamic
// initialization runs.
const Preset Presets::Full{&fullPreset};
const Preset Presets::Cn2t{&cn2tPreset};
const Preset Presets::T2cn{&t2cnPreset};

Converter Preset::converter(std::string_view from, std::string_view to) const {
    return converter(ConverterOptions{std::string(from), std::string(to)});
}

Converter Preset::converter(const ConverterOptions& options) const {
    // Every call builds all of the preset's groups before picking the two named in options. lookUp
    // then throws for a blank or unknown locale.
    return OpenCC::converterBuilder(locale())(options);
}

} // namespace quillora::chinese
