/*
 * Runs the tries as a pipeline in vector order; with no tries, the text comes back unchanged as a
 * copy.
 */
#include "conversion/chinese/converter.h"

namespace quillora::chinese {

std::string Converter::convert(std::string_view text) const {
    if (tries_.empty())
        return std::string(text);
    std::string current = tries_.front()->convert(text);
    for (std::size_t i = 1; i < tries_.size(); ++i)
        current = tries_[i]->convert(current);
    return current;
}

} // namespace quillora::chinese
