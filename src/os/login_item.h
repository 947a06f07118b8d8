#pragma once

namespace quillora {

// Starting Quillora when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Registers or unregisters; throws std::runtime_error with the reason when that fails, also when asked to
    // unregister what was never registered.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace quillora
