#pragma once

#include "conversion/chinese/trie.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::chinese {

// A conversion: tries applied one after another, each to the output of the previous one. Immutable once
// built; copies share the tries, and one converter may convert on several threads at once.
class Converter {
public:
    Converter() = default;
    explicit Converter(std::vector<std::shared_ptr<const Trie>> tries) : tries_(std::move(tries)) {}

    std::string convert(std::string_view text) const;
    const std::vector<std::shared_ptr<const Trie>>& tries() const { return tries_; }

private:
    std::vector<std::shared_ptr<const Trie>> tries_;
};

// The two locale names of a conversion.
struct ConverterOptions {
    std::string from;
    std::string to;
};

} // namespace quillora::chinese
