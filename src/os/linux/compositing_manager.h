#pragma once

namespace quillora::linux {

class XcbConnection;

// Whether a compositing manager runs on the display's first screen: one owns the "_NET_WM_CM_S0" selection. False
// when the display cannot be asked.
bool compositingManagerRunning(XcbConnection& connection);
// The same on a connection of its own to $DISPLAY.
bool compositingManagerRunning();

} // namespace quillora::linux
