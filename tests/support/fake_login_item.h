#pragma once

#include "os/login_item.h"

#include <stdexcept>

namespace quillora::test {

// A login item in memory; `failing` makes every change fail as a read-only autostart folder would.
class FakeLoginItem final : public LoginItem {
public:
    bool enabled = false;
    bool failing = false;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        if (failing) throw std::runtime_error("autostart folder is read-only");
        enabled = value;
    }
};

} // namespace quillora::test
