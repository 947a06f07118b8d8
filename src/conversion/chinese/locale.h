#pragma once

#include "conversion/chinese/locale_preset.h"

namespace quillora::chinese {

// The compiled-in dictionary groups per locale name ("cn", "hk", "tw", "tw2", "twp", "jp"). A from group maps
// the locale's variant to OpenCC's intermediate Traditional form, a to group maps that form to the variant.
// Every call builds the value afresh over the compiled-in texts (nothing is copied).
struct Locale {
    struct From {
        static DictGroup cn();
        static DictGroup hk();
        static DictGroup tw();
        static DictGroup tw2();
        static DictGroup twp();
        static DictGroup jp();
    };
    struct To {
        static DictGroup cn();
        static DictGroup hk();
        static DictGroup tw();
        static DictGroup tw2();
        static DictGroup twp();
        static DictGroup jp();
    };

    static LocaleGroups fromMap();
    static LocaleGroups toMap();
};

} // namespace quillora::chinese
