/*
 * Backs the history list. HistoryListModel holds a flat vector of row variants (day header, entry,
 * load-more), and HistoryRowDelegate reads that same vector through the model it was given to size
 * and paint each row, so it never uses the display text. setRows resets the whole view, while
 * replaceEntry swaps one entry in place and signals only that index, which keeps the selection and
 * scroll position. data() gives each row kind a plain display text, and flags() makes only entry
 * rows selectable.
 */
#include "history/window/history_list.h"

#include "history/window/history_surface_view.h"
#include "ui/dark_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quillora {

namespace {

// Added to every row height in sizeHint and split evenly above and below the painted cell, so
// neighbouring rows end up 6 pixels apart (3 from each).
constexpr int kGap = 6; // between rows

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The reset makes attached views drop every index and selection they held into the old vector, so
// a caller that wants a row selected must select it again afterwards.
void HistoryListModel::setRows(std::vector<HistoryRowItem> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// An out-of-range row or a row that is not an entry is ignored, so a stale row number from before
// a reload cannot overwrite a header or the load-more row. Signalling dataChanged for this one
// index repaints only that row instead of resetting the list.
void HistoryListModel::replaceEntry(std::size_t row, const HistoryEntry& entry) {
    if (row >= rows_.size() || !std::holds_alternative<HistoryEntry>(rows_[row]))
        return;
    rows_[row] = entry;
    const auto at = index(static_cast<int>(row));
    emit dataChanged(at, at);
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Answers DisplayRole only. A header gives its day text; an entry gives its time label, a space
// and the preview helper's single-line form of the displayed output (called with 18); any other
// row is the load-more row with its fixed label.
QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || role != Qt::DisplayRole)
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (const auto* header = std::get_if<HistoryDateHeaderRow>(&row))
        return qt(header->day);
    if (const auto* entry = std::get_if<HistoryEntry>(&row))
        return qt(historyEntryTimeLabel(*entry) + " " + singleLinePreview(historyEntryDisplayOutputText(*entry), 18));
    return QStringLiteral("顯示更多記錄");
}

// Headers and the load-more row are enabled but not selectable, so a click on them still reaches
// the view's clicked signal without moving the selection. An index past the rows gets no flags at
// all.
Qt::ItemFlags HistoryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return Qt::NoItemFlags;
    if (std::holds_alternative<HistoryEntry>(rows_[static_cast<std::size_t>(index.row())]))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

// Heights before the gap are 26 for a header, 44 for load-more and 50 for an entry; an index past
// the rows falls back to 50. With kGap an entry row is 56 pixels tall and spans the full view
// width.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& rows = model_.rows();
    int height = 50;
    if (index.row() < static_cast<int>(rows.size())) {
        const auto& row = rows[static_cast<std::size_t>(index.row())];
        height = std::holds_alternative<HistoryDateHeaderRow>(row) ? 26
                 : std::holds_alternative<HistoryLoadMoreRow>(row) ? 44
                                                                   : 50;
    }
    return {option.rect.width(), height + kGap};
}

// Draws from the row variant itself rather than index.data(), so the look follows the row kind.
// The painter's state is saved and restored around all drawing, because the fonts, pens and
// brushes set here would otherwise carry over to the next item.
void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& rows = model_.rows();
    if (index.row() >= static_cast<int>(rows.size()))
        return;
    const auto& row = rows[static_cast<std::size_t>(index.row())];
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The cell is the row minus the 3-pixel gap halves at top and bottom; all geometry below is
    // measured from it.
    const QRect cell = option.rect.adjusted(0, kGap / 2, 0, -kGap / 2);
    if (const auto* header = std::get_if<HistoryDateHeaderRow>(&row)) {
        QFont font = dark_theme::traditionalChineseFont(option.font);
        font.setPixelSize(11);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(dark_theme::secondaryText());
        painter->drawText(cell.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, qt(header->day));
    } else if (const auto* entry = std::get_if<HistoryEntry>(&row)) {
        // The selected look comes from the option's state bit, not from focus, so the row keeps it
        // when the list loses focus.
        const bool selected = option.state & QStyle::State_Selected;
        const QRectF background = QRectF(cell).adjusted(4, 2, -4, -2);
        painter->setPen(selected ? QPen(selectedOutline(), 1) : Qt::NoPen);
        painter->setBrush(selected ? selectedFill() : rowFill());
        painter->drawRoundedRect(background, 9, 9);

        // A 22-pixel circle whose left edge is 10 pixels in from the cell (4 for the background
        // inset plus 6), centred vertically. The 13-pixel symbol is placed 6 pixels up and left of
        // the circle's centre so it sits in the middle.
        const QRectF badge(cell.left() + 4 + 6, cell.center().y() - 11, 22, 22);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, 20));
        painter->drawEllipse(badge);
        const char* symbol = "text.bubble.fill";
        // Only feedback that carries a rating swaps the bubble for a thumb; feedback with just a
        // note or category keeps the bubble.
        if (entry->feedback && entry->feedback->rating)
            symbol = *entry->feedback->rating == HistoryRating::good ? "hand.thumbsup.fill" : "hand.thumbsdown.fill";
        historySymbol(symbol, dark_theme::secondaryText(), 13)
            .paint(painter,
                   QRect(static_cast<int>(badge.center().x()) - 6, static_cast<int>(badge.center().y()) - 6, 13, 13));

        // An entry without a duration shows "-". The duration's width is measured before the text
        // columns are laid out, because they end where it begins: textRight = cell right − 4 inset
        // − 8 padding − duration width − 6 spacing.
        const QString duration = entry->durationSeconds ? qt(historyDurationText(*entry->durationSeconds)) : "-";
        QFont dateFont = dark_theme::traditionalChineseFont(option.font);
        dateFont.setPixelSize(11);
        dateFont.setWeight(QFont::Medium);
        const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(duration);
        const int textLeft = static_cast<int>(badge.right()) + 8;
        const int textRight = cell.right() - 4 - 8 - dateWidth - 6;

        QFont title = dark_theme::traditionalChineseFont(option.font);
        title.setPixelSize(13);
        title.setWeight(QFont::DemiBold);
        painter->setFont(title);
        painter->setPen(dark_theme::primaryText());
        // The title fills the 17 pixels just above the cell's centre line, aligned to their
        // bottom, and the preview fills the 17 pixels from 2 below it, aligned to their top, so
        // both lines hug the centre.
        const QRect titleRect(textLeft, cell.center().y() - 17, textRight - textLeft, 17);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom, qt(historyEntryTimeLabel(*entry)));
        QFont subtitle = dark_theme::traditionalChineseFont(option.font);
        subtitle.setPixelSize(12);
        subtitle.setWeight(QFont::Medium);
        painter->setFont(subtitle);
        painter->setPen(dark_theme::secondaryText());
        const QRect subtitleRect(textLeft, cell.center().y() + 2, textRight - textLeft, 17);
        const QString preview = qt(singleLinePreview(historyEntryDisplayOutputText(*entry), 18));
        // Eliding to the rectangle's width keeps a long preview on one line ending in an ellipsis
        // instead of being cut off mid-glyph.
        painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(subtitle).elidedText(preview, Qt::ElideRight, subtitleRect.width()));
        painter->setFont(dateFont);
        painter->setPen(dark_theme::tertiaryText());
        // The duration is right-aligned in a rectangle exactly its measured width, on the same
        // line as the title.
        painter->drawText(QRect(cell.right() - 4 - 8 - dateWidth, titleRect.top(), dateWidth, titleRect.height()),
                          Qt::AlignRight | Qt::AlignBottom, duration);
    } else {
        // Any row that is neither a header nor an entry is drawn as the load-more button: a
        // rounded box 32 pixels tall, inset 12 on each side and centred vertically.
        const QRectF button = QRectF(cell.left() + 12, cell.center().y() - 16, cell.width() - 24, 32);
        painter->setPen(QPen(dark_theme::border(), 1));
        painter->setBrush(dark_theme::withAlpha(dark_theme::cardBackground(), 0.74));
        painter->drawRoundedRect(button, 8, 8);
        QFont font = dark_theme::traditionalChineseFont(option.font);
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(dark_theme::primaryText());
        painter->drawText(button, Qt::AlignCenter, QStringLiteral("顯示更多記錄"));
    }
    painter->restore();
}

} // namespace quillora
