#include "os/linux/xtest_key_poster.h"

#include "credentials/core/quillora_error.h"
#include "os/linux/x11_key_codes.h"
#include "os/linux/xcb_connection.h"
#include "util/text.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::linux {
namespace {

using Clock = std::chrono::steady_clock;

// Remapped spare keycodes go back to no symbol this long after their last use: clients re-read the keymap
// when they handle the mapping change, which may be after our key events were sent.
constexpr auto kRestoreDelay = std::chrono::milliseconds(400);
constexpr std::size_t kMaxSpares = 12;

constexpr std::uint32_t kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9, kSuperL = 0xffeb;

// Keys that toggle a state rather than modify while held: letting them go would change nothing and pressing
// them again would toggle the state.
bool isLockKeysym(std::uint32_t keysym) {
    return keysym == 0xffe5 /* Caps_Lock */ || keysym == 0xffe6 /* Shift_Lock */ || keysym == 0xff7f /* Num_Lock */ ||
           keysym == 0xff14 /* Scroll_Lock */ || (keysym >= 0xfe01 && keysym <= 0xfe0f) /* ISO locks and latches */;
}

} // namespace

struct XTestKeyPoster::State {
    XcbConnection x;
    std::shared_ptr<SyntheticKeyLedger> ledger;
    bool hasXTest = false;

    std::mutex mutex;
    std::condition_variable_any cv;
    std::uint8_t minKeycode = 8;
    int perKeycode = 0;
    std::vector<std::uint32_t> keysyms;
    struct Spare {
        std::uint8_t keycode;
        std::uint32_t keysym = 0; // 0: no symbol, as we found it
        Clock::time_point lastUse{};
    };
    std::vector<Spare> spares;
    std::jthread restorer;

    void loadMapping();
    std::optional<std::uint8_t> keycodeAtFirstLevel(std::uint32_t keysym) const;
    std::vector<std::uint8_t> heldModifierKeys();
    void sendWithoutHeldModifiers(const std::function<void()>& send);
    void fake(std::uint8_t keycode, bool press);
    void setSpare(Spare& spare, std::uint32_t keysym);
    void restoreLoop(std::stop_token stop);
};

XTestKeyPoster::XTestKeyPoster(std::shared_ptr<SyntheticKeyLedger> ledger) : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.ledger = std::move(ledger);
    s.hasXTest = s.x.hasExtension("XTEST");
    s.loadMapping();
    s.restorer = std::jthread([&s](std::stop_token stop) { s.restoreLoop(stop); });
}

XTestKeyPoster::~XTestKeyPoster() {
    state_->restorer.request_stop();
    state_->restorer.join();
    std::lock_guard lock(state_->mutex);
    for (auto& spare : state_->spares)
        if (spare.keysym != 0)
            state_->setSpare(spare, 0);
    if (!state_->x.broken())
        state_->x.sync();
}

SessionAvailability XTestKeyPoster::availability() {
    if (state_->x.broken())
        return SessionAvailability::noDisplay;
    return state_->hasXTest ? SessionAvailability::available : SessionAvailability::missingExtension;
}

void XTestKeyPoster::State::loadMapping() {
    const auto* setup = xcb_get_setup(x.get());
    minKeycode = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(x.get(), xcb_get_keyboard_mapping(x.get(), minKeycode, count), nullptr));
    if (!reply)
        return;
    perKeycode = reply->keysyms_per_keycode;
    const auto* values = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms.assign(values, values + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    spares.clear();
    // Keycodes without any symbol, from the top: nothing on the keyboard produces them.
    for (int index = static_cast<int>(count) - 1; index >= 0 && spares.size() < kMaxSpares; --index) {
        const auto first = keysyms.begin() + index * perKeycode;
        if (std::all_of(first, first + perKeycode, [](std::uint32_t k) { return k == 0; }))
            spares.push_back({static_cast<std::uint8_t>(minKeycode + index)});
    }
}

std::optional<std::uint8_t> XTestKeyPoster::State::keycodeAtFirstLevel(std::uint32_t keysym) const {
    if (perKeycode == 0)
        return std::nullopt;
    for (std::size_t index = 0; index * perKeycode < keysyms.size(); ++index)
        if (keysyms[index * perKeycode] == keysym &&
            !std::any_of(spares.begin(), spares.end(), [&](const Spare& s) { return s.keycode == minKeycode + index; }))
            return static_cast<std::uint8_t>(minKeycode + index);
    return std::nullopt;
}

std::vector<std::uint8_t> XTestKeyPoster::State::heldModifierKeys() {
    const auto mappingCookie = xcb_get_modifier_mapping(x.get());
    const auto keymapCookie = xcb_query_keymap(x.get());
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(x.get(), mappingCookie, nullptr));
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(x.get(), keymapCookie, nullptr));
    std::vector<std::uint8_t> held;
    if (!mapping || !keymap)
        return held;
    const auto* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping.get());
    for (int i = 0; i < count; ++i) {
        const std::uint8_t keycode = keycodes[i];
        if (keycode == 0 || (keymap->keys[keycode / 8] & (1u << (keycode % 8))) == 0 ||
            std::find(held.begin(), held.end(), keycode) != held.end())
            continue;
        const auto index = static_cast<std::size_t>(keycode - minKeycode) * static_cast<std::size_t>(perKeycode);
        if (perKeycode > 0 && index < keysyms.size() && isLockKeysym(keysyms[index]))
            continue;
        held.push_back(keycode);
    }
    return held;
}

void XTestKeyPoster::State::sendWithoutHeldModifiers(const std::function<void()>& send) {
    // A modifier held down now (the user holding the recording hotkey while live text is typed) would turn our
    // keys into its shortcuts (right Alt and a space opens a window menu): it is let go around our keys and held
    // again after, which the observer knows as ours through the ledger.
    const auto held = heldModifierKeys();
    for (const auto keycode : held)
        fake(keycode, false);
    send();
    for (auto keycode = held.rbegin(); keycode != held.rend(); ++keycode)
        fake(*keycode, true);
}

void XTestKeyPoster::State::fake(std::uint8_t keycode, bool press) {
    // Recorded before it is sent, so the observer always finds it.
    ledger->recordPosted(keycode, press);
    xcb_test_fake_input(x.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestKeyPoster::State::setSpare(Spare& spare, std::uint32_t keysym) {
    std::vector<std::uint32_t> symbols(static_cast<std::size_t>(std::max(perKeycode, 2)), 0);
    symbols[0] = keysym;
    symbols[1] = keysym;
    xcb_change_keyboard_mapping(x.get(), 1, spare.keycode, static_cast<std::uint8_t>(symbols.size()), symbols.data());
    spare.keysym = keysym;
}

void XTestKeyPoster::State::restoreLoop(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        const auto remapped = std::any_of(spares.begin(), spares.end(), [](const Spare& s) { return s.keysym != 0; });
        if (!remapped) {
            cv.wait(lock, stop, [&] {
                return std::any_of(spares.begin(), spares.end(), [](const Spare& s) { return s.keysym != 0; });
            });
            continue;
        }
        Clock::time_point latest{};
        for (const auto& spare : spares)
            latest = std::max(latest, spare.lastUse);
        if (Clock::now() < latest + kRestoreDelay) {
            cv.wait_until(lock, stop, latest + kRestoreDelay, [] { return false; });
            continue;
        }
        for (auto& spare : spares)
            if (spare.keysym != 0)
                setSpare(spare, 0);
        xcb_flush(x.get());
    }
}

void XTestKeyPoster::postChord(const KeyChord& chord) {
    auto& s = *state_;
    if (availability() != SessionAvailability::available)
        return;
    const auto key = x11KeyForMacKeyCode(chord.keyCode);
    if (!key)
        return;
    std::lock_guard lock(s.mutex);
    const auto modifier = [&](std::uint32_t keysym, std::uint8_t fallback) {
        return s.keycodeAtFirstLevel(keysym).value_or(fallback);
    };
    std::vector<std::uint8_t> modifiers;
    if (chord.flags & KeyChord::kControl)
        modifiers.push_back(modifier(kControlL, 37));
    if (chord.flags & KeyChord::kOption)
        modifiers.push_back(modifier(kAltL, 64));
    if (chord.flags & KeyChord::kShift)
        modifiers.push_back(modifier(kShiftL, 50));
    if (chord.flags & KeyChord::kCommand)
        modifiers.push_back(modifier(kSuperL, 133));
    // Found by the symbol it types where the layout moved it (Control+V stays Control+V on any layout).
    const auto keycode = key->keysym != 0 ? s.keycodeAtFirstLevel(key->keysym).value_or(key->keycode) : key->keycode;
    s.sendWithoutHeldModifiers([&] {
        for (const auto m : modifiers)
            s.fake(m, true);
        s.fake(keycode, true);
        s.fake(keycode, false);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            s.fake(*m, false);
    });
    s.x.sync();
}

void XTestKeyPoster::typeCharacter(std::string_view utf8Character) {
    auto& s = *state_;
    if (availability() != SessionAvailability::available)
        return;
    const auto codePoints = decodeUtf8(utf8Character);
    if (!codePoints)
        return;
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(s.x.get(), xcb_query_pointer(s.x.get(), s.x.root()), nullptr));
    // With Caps Lock or Shift held a key's first level is not what it types: go through a spare key instead.
    const bool plainKeysTypeFirstLevel = pointer && (pointer->mask & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_SHIFT)) == 0;
    std::lock_guard lock(s.mutex);
    std::vector<std::uint8_t> keycodes;
    for (const char32_t codePoint : *codePoints) {
        const auto keysym = keysymForCodePoint(codePoint);
        std::optional<std::uint8_t> keycode;
        if (plainKeysTypeFirstLevel)
            keycode = s.keycodeAtFirstLevel(keysym);
        if (!keycode) {
            if (s.spares.empty())
                continue;
            auto spare = std::find_if(s.spares.begin(), s.spares.end(),
                                      [&](const State::Spare& candidate) { return candidate.keysym == keysym; });
            if (spare == s.spares.end()) {
                spare = std::min_element(s.spares.begin(), s.spares.end(),
                                         [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
                s.setSpare(*spare, keysym);
                s.x.sync();
            }
            spare->lastUse = Clock::now();
            keycode = spare->keycode;
        }
        keycodes.push_back(*keycode);
    }
    s.sendWithoutHeldModifiers([&] {
        for (const auto keycode : keycodes) {
            s.fake(keycode, true);
            s.fake(keycode, false);
        }
    });
    s.x.sync();
    s.cv.notify_all();
}

} // namespace quillora::linux
