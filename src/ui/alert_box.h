#pragma once

#include "ui/alert_presenter.h"

class QMessageBox;

namespace quillora {

// The message box of one alert, in the application's dark look: its texts plain (never markup), its buttons in
// order with the first as the default, kept above other windows. Not shown yet; the caller owns it.
QMessageBox* makeAlertBox(const AlertSpec& alert);
// The response of a box made by `makeAlertBox`: kFirstButtonResponse for the first button, and so on; a box
// closed without a button gives kFirstButtonResponse + 1000.
int alertBoxResponse(const QMessageBox& box);

} // namespace quillora
