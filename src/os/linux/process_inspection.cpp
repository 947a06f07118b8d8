/*
 * Clears the process's dumpable flag with prctl and turns a failure into std::system_error that
 * carries errno.
 */
#include "os/linux/process_inspection.h"

#include <sys/prctl.h>

#include <cerrno>
#include <system_error>

namespace quillora::linux {

void denyProcessInspection() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "prctl(PR_SET_DUMPABLE)");
}

} // namespace quillora::linux
