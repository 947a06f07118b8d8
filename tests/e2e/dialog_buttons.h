#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillora::test {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The centres of a dialog's push buttons in screen coordinates, left to right, found on the screen as a user
// sees them: the lowest row of the window that carries long runs unlike the box's ground is the buttons' bottom
// edge. A dialog of another process has no widget tree a test can reach, so its pixels are what is left.
std::vector<ScreenPoint> dialogButtonCentres(const std::string& display, std::uint32_t window);

// Moves the pointer there and clicks the left button through XTest.
void clickAt(const std::string& display, ScreenPoint point);

} // namespace quillora::test
