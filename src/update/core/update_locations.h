#pragma once

#include <string_view>

namespace quillora {

// The maker's stable-channel update storage; a platform's manifest is <base><platform>/manifest.json.
inline constexpr std::string_view kStableUpdateChannelBase =
    "https://downloads.norvalelearn.com/quillora/updates/stable/";

} // namespace quillora
