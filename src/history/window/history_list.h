#pragma once

#include "history/history_rows.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace quillora {

// The rows of the history list. Only entry rows can be selected; headers and the load-more row cannot.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<HistoryRowItem> rows);
    const std::vector<HistoryRowItem>& rows() const { return rows_; }
    // Replaces one entry row (a saved rating) without resetting the list.
    void replaceEntry(std::size_t row, const HistoryEntry& entry);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<HistoryRowItem> rows_;
};

// Draws each row as the list shows it: day headers, entry rows on rounded backgrounds (amber when selected, also
// when the list has no focus) and the load-more button row.
class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    HistoryRowDelegate(const HistoryListModel& model, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), model_(model) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The fills of an entry row: selected and not.
    static QColor selectedFill() { return QColor::fromRgbF(0.28f, 0.19f, 0.05f, 0.78f); }
    static QColor selectedOutline() { return QColor::fromRgbF(0.95f, 0.61f, 0.08f, 0.88f); }
    static QColor rowFill() { return QColor::fromRgbF(0.075f, 0.095f, 0.14f, 0.62f); }

private:
    const HistoryListModel& model_;
};

} // namespace quillora
