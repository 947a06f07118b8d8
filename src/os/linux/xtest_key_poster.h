#pragma once

#include "os/key_poster.h"
#include "os/linux/synthetic_key_ledger.h"

#include <memory>

namespace quillora::linux {

// Posts keys through the XTest extension. A character the keyboard layout cannot type is typed through a spare
// keycode whose keysym is remapped for it; remapped keycodes are put back to no symbol shortly after the last
// character (and on destruction), so other clients have read the new mapping before it goes away.
class XTestKeyPoster final : public KeyPoster {
public:
    // Throws QuilloraError when there is no X11 display. `ledger` is shared with the session's key observer.
    explicit XTestKeyPoster(std::shared_ptr<SyntheticKeyLedger> ledger);
    ~XTestKeyPoster() override;

    SessionAvailability availability() override;
    void postChord(const KeyChord& chord) override;
    void typeCharacter(std::string_view utf8Character) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillora::linux
