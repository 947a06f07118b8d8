/*
 * Builds the HUD's text lines. Times show as mm:ss, previews have white space collapsed, and the
 * character count is measured in grapheme clusters rather than UTF-16 units. formatHUDSummary
 * joins these into "time · count · status", leaving out each part that is absent.
 */
#include "app/hud/hud_texts.h"

#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdio>
#include <limits>

namespace quillora {

namespace {

std::string minutesSeconds(double seconds) {
    // Out-of-range intervals never come from the clocks; treat them as zero rather than overflow.
    long long whole = std::isfinite(seconds) && seconds < 9.0e18 ? static_cast<long long>(std::floor(seconds)) : 0;
    if (whole < 0) whole = 0;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

// Each run of QChar::isSpace characters ends a piece, and the pieces are joined with one space.
// Runs at either end add no piece, so nothing leads or trails.
QString collapse(const QString& text) {
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty()) pieces.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.isEmpty()) pieces.push_back(current);
    return pieces.join(QChar(' '));
}

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

} // namespace

std::string formatRecordingElapsed(double seconds) { return "錄音中 " + minutesSeconds(seconds); }

std::string formatHUDDuration(double seconds) { return minutesSeconds(seconds); }

std::string normalizedHUDPreviewText(const std::string& text) {
    return collapse(QString::fromStdString(text)).toStdString();
}

std::optional<std::string> formatHUDTranscriptionCount(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const QString normalised = collapse(QString::fromStdString(*text));
    // Blank text collapses to empty and yields no count, so the summary leaves that part out.
    if (normalised.isEmpty()) return std::nullopt;
    return std::to_string(graphemeCount(normalised)) + "字";
}

std::string formatHUDSummary(std::optional<double> elapsed, const std::optional<std::string>& transcription,
                             const std::string& status) {
    std::string line;
    if (elapsed) line = formatHUDDuration(*elapsed) + " · ";
    if (auto count = formatHUDTranscriptionCount(transcription)) line += *count + " · ";
    // Elapsed 65, transcription "a b" and status "完成" give "01:05 · 3字 · 完成"; the kept space
    // counts as a character.
    return line + status;
}

std::string normalizedHUDMultilinePreviewText(const std::string& text) {
    QString unified = QString::fromStdString(text);
    // CR LF is replaced before lone CR, so it becomes one line break and not two.
    unified.replace("\r\n", "\n");
    unified.replace('\r', '\n');
    // KeepEmptyParts keeps blank lines, and a line of only spaces collapses to an empty one.
    QStringList lines = unified.split('\n', Qt::KeepEmptyParts);
    for (QString& line : lines) line = collapse(line);
    return lines.join('\n').toStdString();
}

} // namespace quillora
