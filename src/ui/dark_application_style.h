#pragma once

#include <QPalette>
#include <QString>

class QApplication;

namespace quillora {

// The dark look of everything Qt draws by itself, for the whole application, so no window has to ask for it:
// message boxes (alerts and questions), menus (context menus included), scroll bars, open pop-up lists and
// tooltips in the kit's colours, and Qt's own menu texts (a text field's Undo, Copy, Paste…) in the
// windows' language, Traditional Chinese. Call once, after the application exists; a window's own style sheet
// still wins over it.
void applyDarkApplicationStyle(QApplication& application);

// The palette and the style sheet it installs.
QPalette darkApplicationPalette();
QString darkApplicationStyleSheet();

// Qt's own text for `source` in `context` ("QLineEdit", "QWidgetTextControl", …) as the windows show it, or an
// empty text when there is none (Qt then keeps its English text).
QString darkApplicationText(const char* context, const char* source);

} // namespace quillora
