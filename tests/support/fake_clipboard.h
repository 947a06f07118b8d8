#pragma once

#include "os/clipboard.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::test {

// A clipboard held in memory. `textValue` is the text (offered as UTF8_STRING unless `representations` holds a
// text type itself); `representations` every other type by name. `failReads` makes every read throw, as an
// unreachable clipboard owner would; `refuseWrites` makes writes fail; `dropOnWrite` names a type that a write
// silently loses, as an owner that cannot serve it would; `afterTextWrite` runs once a text write has landed (a
// test changes the world there: the owner serves something else, the run is cancelled).
class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> textValue;
    std::map<std::string, std::string, std::less<>> representations;
    bool failReads = false;
    std::string unreadableType; // listed by types() but not served by data(), as an owner that cannot convert it
    bool refuseWrites = false;
    std::string dropOnWrite;
    std::function<void()> afterTextWrite;
    std::int64_t count = 0;
    int writes = 0;

    std::optional<std::string> text() override {
        checkReadable();
        if (textValue)
            return textValue;
        for (const auto& type : clipboardTextTypes())
            if (const auto found = representations.find(type); found != representations.end())
                return found->second;
        return std::nullopt;
    }
    std::optional<std::string> data(std::string_view mimeType) override {
        checkReadable();
        if (!unreadableType.empty() && mimeType == unreadableType)
            return std::nullopt;
        const auto found = representations.find(mimeType);
        if (found != representations.end())
            return found->second;
        if (textValue && isTextType(mimeType))
            return textValue;
        return std::nullopt;
    }
    std::vector<std::string> types() override {
        checkReadable();
        std::vector<std::string> result;
        if (textValue && std::none_of(representations.begin(), representations.end(),
                                      [](const auto& entry) { return isTextType(entry.first); }))
            result.push_back("UTF8_STRING");
        for (const auto& [type, bytes] : representations)
            result.push_back(type);
        return result;
    }
    std::int64_t changeCount() override { return count; }
    bool write(const ClipboardSnapshot& content) override {
        ++writes;
        if (refuseWrites)
            return false;
        ++count;
        textValue.reset();
        representations.clear();
        for (const auto& item : content)
            if (item.type != dropOnWrite)
                representations[item.type] = item.bytes;
        return true;
    }
    bool writeText(std::string_view utf8) override {
        ++writes;
        if (refuseWrites)
            return false;
        ++count;
        representations.clear();
        textValue = std::string(utf8);
        if (afterTextWrite)
            afterTextWrite();
        return true;
    }

    // Another program copies something: the owner changes.
    void userCopies(std::string text) {
        ++count;
        representations.clear();
        textValue = std::move(text);
    }

private:
    static bool isTextType(std::string_view type) {
        const auto& types = clipboardTextTypes();
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    void checkReadable() const {
        if (failReads)
            throw std::runtime_error("clipboard owner did not answer");
    }
};

} // namespace quillora::test
