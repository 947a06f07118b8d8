/*
 * Turns a typed name into a USER-<name>.md file name, maps a file back to the name it shows, and
 * puts prompt files on disk without replacing an existing name. It uses POSIX link, which fails
 * when the target name exists, and then unlink. Bad names raise QuilloraError with a message for
 * the user. Disk failures raise filesystem_error with the errno saved at the failing call.
 */
#include "prompt-editor/form/prompt_file_names.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillora {

namespace {

// Only one suffix or prefix is dropped per call, with a trim after it. For example, "USER- notes
// .md" becomes "USER- notes", then "notes". Text that does not match is returned unchanged.
std::string trimmedAfterDropping(std::string text, bool suffix) {
    if (suffix && endsWith(text, ".md"))
        return trimmed(text.substr(0, text.size() - 3));
    if (!suffix && startsWith(text, "USER-"))
        return trimmed(text.substr(5));
    return text;
}

// Reads errno when it throws, so callers must restore the errno of the failing call first, as the
// two functions below do.
[[noreturn]] void fail(const char* what, const std::filesystem::path& a, const std::filesystem::path& b) {
    throw std::filesystem::filesystem_error(what, a, b, std::error_code(errno, std::generic_category()));
}

} // namespace

std::string normalizedPromptFileName(std::string_view input) {
    std::string name = trimmedAfterDropping(trimmedAfterDropping(trimmed(input), true), false);
    if (name.empty())
        throw QuilloraError("請輸入提示詞名稱。");
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // A NUL would cut the path the system opens; every control character is refused with it.
        if (ch == '/' || ch == '\\' || ch == ':' || byte < 0x20 || byte == 0x7F)
            throw QuilloraError("名稱不能包含路徑分隔符號、冒號或換行。");
    }
    // These separators are multi-byte in UTF-8, and each of their bytes is 0x80 or above, so the
    // byte check above cannot see them.
    if (contains(name, "\u0085") || contains(name, "\u2028") || contains(name, "\u2029"))
        throw QuilloraError("名稱不能包含路徑分隔符號、冒號或換行。");
    if (name == "." || name == "..")
        throw QuilloraError("名稱不能是 . 或 ..。");
    return "USER-" + name + ".md";
}

// stem() drops whatever the last extension is, so "USER-a.md" shows "a" and a file without the
// prefix shows its whole stem.
std::string promptDisplayName(const std::filesystem::path& file) {
    std::string name = file.stem().string();
    return startsWith(name, "USER-") ? name.substr(5) : name;
}

void movePromptFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A hard link is created only when the name is free, so nothing that appeared there is replaced.
    if (::link(from.c_str(), to.c_str()) != 0)
        fail("cannot rename the prompt file", from, to);
    // If the old name cannot be removed, the new link is removed too, so the file keeps a single
    // name. errno is saved because that cleanup unlink may overwrite it.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        fail("cannot rename the prompt file", from, to);
    }
}

void writeNewPromptFile(const std::filesystem::path& to, std::string_view bytes) {
    // The temporary is a hidden file in the target folder, because a hard link cannot cross
    // filesystems.
    const auto temporary = to.parent_path() / ("." + to.filename().string() + ".new");
    writeFileAtomically(temporary, bytes);
    // errno is captured right after link, before the unlink of the temporary can change it. The
    // temporary name is removed on both paths; on success the data stays reachable through `to`.
    const int linked = ::link(temporary.c_str(), to.c_str());
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        errno = error;
        fail("cannot create the prompt file", temporary, to);
    }
}

} // namespace quillora
