#pragma once

namespace quillora::linux {

// Makes this process non-dumpable: other processes of the user (a script a model runs, an application it opens)
// can no longer read its environment or memory through /proc or attach to it. Throws std::system_error on failure.
void denyProcessInspection();

} // namespace quillora::linux
