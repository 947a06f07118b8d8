#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The URLs a launch hands to the running instance: the `quillora` scheme and this build's account sign-in
// callback scheme.
bool isForwardableURL(std::string_view url);
// What a second launch sends to the running instance: every forwardable URL among its arguments, whole (a
// sign-in callback must reach the running instance intact), one a line; "quillora://preference" when there
// is none, so a plain second launch opens the preferences.
std::string forwardedLaunchMessage(const std::vector<std::string>& arguments);
// The forwardable URLs of a received message; any other line is dropped.
std::vector<std::string> acceptedForwardedURLs(std::string_view message);

// The option by which a relaunch names the process that it replaces.
inline constexpr std::string_view kReplacesProcessOption = "--replaces-pid=";

} // namespace quillora
