#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The windows that the `quillora` URL scheme and a second launch can open.
enum class QuilloraURLAction { editPrompt, history, preference };

inline constexpr std::string_view kQuilloraURLScheme = "quillora";

// "edit-prompt", "history", "preference".
std::string_view rawValue(QuilloraURLAction action);
// Exact, case-sensitive match of a raw value.
std::optional<QuilloraURLAction> quilloraURLActionFromRawValue(std::string_view raw);
// The action of a `quillora` URL: its host, or its path when it has none, trimmed of "/" and white space and
// compared without regard to case ("preferences" counts as "preference"). Query and fragment play no part.
std::optional<QuilloraURLAction> quilloraURLAction(std::string_view url);
// True when the text is a URL whose scheme is `quillora`, in any case.
bool hasQuilloraScheme(std::string_view url);
// The URL reduced to scheme and host, for the log: a sign-in callback carries a code that must not be written.
std::string loggableURL(std::string_view url);

} // namespace quillora
