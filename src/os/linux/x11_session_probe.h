#pragma once

#include "os/session_availability.h"

namespace quillora::linux {

// The session's answer for synthetic keys (XTEST) and global key observation (XInput 2.1), read afresh over a
// connection of its own with the same checks as the key poster and the key observer, so guidance and hotkeys agree.
SessionAvailability syntheticKeysAvailability();
SessionAvailability keyObservationAvailability();

} // namespace quillora::linux
