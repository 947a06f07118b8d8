#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace quillora {

// A row of exclusive segments in the dark palette; exactly one is selected.
class DarkSegmentedControl : public QWidget {
    Q_OBJECT
public:
    DarkSegmentedControl(const QStringList& labels, int segmentWidth, int fontSize, bool large,
                         QWidget* parent = nullptr);

    int selectedSegment() const;
    void setSelectedSegment(int index);
    void setLabel(int index, const QString& label);
    QString label(int index) const;
    QPushButton* segment(int index) const;

signals:
    // Only for a choice the user made, not for setSelectedSegment.
    void segmentChosen(int index);

private:
    QButtonGroup group_;
};

} // namespace quillora
