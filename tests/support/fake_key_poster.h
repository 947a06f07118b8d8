#pragma once

#include "os/key_poster.h"

#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace quillora::test {

// Records what would have been posted. `onChord` and `onCharacter` let a test play the application in front
// (paste the clipboard on Control+V, append typed characters, ...).
class FakeKeyPoster final : public KeyPoster {
public:
    using Posted = std::variant<KeyChord, std::string>;

    SessionAvailability availabilityValue = SessionAvailability::available;
    std::function<void(const KeyChord&)> onChord;
    std::function<void(const std::string&)> onCharacter;

    SessionAvailability availability() override { return availabilityValue; }
    void postChord(const KeyChord& chord) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(chord);
        }
        if (onChord)
            onChord(chord);
    }
    void typeCharacter(std::string_view utf8Character) override {
        std::string character(utf8Character);
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(character);
        }
        if (onCharacter)
            onCharacter(character);
    }

    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // The typed characters joined, Return chords as "\n" and Tab chords as "\t".
    std::string typedText() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& item : posted_) {
            if (const auto* character = std::get_if<std::string>(&item))
                text += *character;
            else if (std::get<KeyChord>(item) == KeyChord{keycode::kReturn, 0})
                text += '\n';
            else if (std::get<KeyChord>(item) == KeyChord{keycode::kTab, 0})
                text += '\t';
        }
        return text;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

} // namespace quillora::test
