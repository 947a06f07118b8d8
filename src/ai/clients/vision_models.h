#pragma once

#include <string_view>

namespace quillora {

// Whether a model accepts an image with the prompt; other models get the correction request without it.
bool supportsVisionModel(std::string_view model);

} // namespace quillora
