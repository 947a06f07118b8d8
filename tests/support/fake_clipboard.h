#pragma once

#include "os/clipboard.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillora::test {

// A clipboard held in memory; `failReads` makes every read throw, as an unreachable clipboard owner would.
class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> textValue;
    std::map<std::string, std::string, std::less<>> representations;
    bool failReads = false;

    std::optional<std::string> text() override {
        if (failReads)
            throw std::runtime_error("clipboard owner did not answer");
        return textValue;
    }
    std::optional<std::string> data(std::string_view mimeType) override {
        if (failReads)
            throw std::runtime_error("clipboard owner did not answer");
        const auto found = representations.find(mimeType);
        if (found == representations.end())
            return std::nullopt;
        return found->second;
    }
};

} // namespace quillora::test
