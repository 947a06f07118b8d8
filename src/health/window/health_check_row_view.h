#pragma once

#include "health/health_check_presentation.h"

#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

namespace quillora {

// The palette colour of a tone.
QColor healthCheckToneColor(HealthCheckTone tone);

// One row of the health check window: status symbol, title and the first line of its error or warning,
// with the whole text as the tool tip of the message and the row. Profile rows are sub-items: indented,
// prefixed "└─ " and set in regular weight.
class HealthCheckRowView : public QWidget {
    Q_OBJECT
public:
    explicit HealthCheckRowView(bool isSubItem, QWidget* parent = nullptr);

    void update(const std::string& title, HealthCheckStatus status, const std::optional<std::string>& error,
                const std::optional<std::string>& warning);

    bool isSubItem() const { return isSubItem_; }
    QLabel* symbolLabel() const { return symbolLabel_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }

private:
    bool isSubItem_;
    QLabel* symbolLabel_;
    QLabel* nameLabel_;
    QLabel* messageLabel_;
};

// A tool tip that shows `text` as written, line breaks kept, never read as markup.
QString plainTextToolTip(const std::string& text);

} // namespace quillora
