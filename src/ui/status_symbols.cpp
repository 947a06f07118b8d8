/*
 * Turns each StatusSymbol into its inline SVG text, rasterises it to a square pixmap at the
 * screen's pixel ratio, and recolours every covered pixel to one tint. The two pixmap functions
 * share the sizing rule in devicePixels and the recolouring in tinted. They differ in where the
 * SVG comes from and in how it is scaled. Three fixed colours for status texts and symbols close
 * the file.
 */
#include "ui/status_symbols.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace quillora {
namespace {

// Drawn in black; the tint replaces the colour after rendering, so one file serves every colour.
constexpr const char* kCheckmarkCircle =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="#000" fill-rule="evenodd" d="M12 1.5a10.5 10.5 0 1 1 0 21a10.5 10.5 0 0 1 0-21zm5.03 6.72a1 1 0 0 0-1.41.06l-5.06 5.56-2.2-2.2a1 1 0 1 0-1.42 1.42l2.95 2.94a1 1 0 0 0 1.45-.03l5.75-6.33a1 1 0 0 0-.06-1.42z"/>)"
    R"(</svg>)";
// Like the symbol above, each following one declares a 24 by 24 view box and paints only in black,
// as fill or stroke, so its alpha alone carries the shape.
constexpr const char* kWarningTriangle =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="#000" fill-rule="evenodd" d="M10.27 2.99a2 2 0 0 1 3.46 0l9.05 15.68A2 2 0 0 1 21.05 21.7H2.95a2 2 0 0 1-1.73-3.03zM11 8.5v5.5a1 1 0 0 0 2 0V8.5a1 1 0 0 0-2 0zm1 8.2a1.25 1.25 0 1 0 0 2.5a1.25 1.25 0 0 0 0-2.5z"/>)"
    R"(</svg>)";

// Stroked outlines such as this one need fill="none"; without it the closed path would also be
// filled solid.
constexpr const char* kEye =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="none" stroke="#000" stroke-width="2" d="M1.5 12S5.5 4.5 12 4.5 22.5 12 22.5 12 18.5 19.5 12 19.5 1.5 12 1.5 12z"/>)"
    R"(<circle cx="12" cy="12" r="3.5" fill="#000"/></svg>)";
constexpr const char* kEyeSlash =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="none" stroke="#000" stroke-width="2" d="M1.5 12S5.5 4.5 12 4.5 22.5 12 22.5 12 18.5 19.5 12 19.5 1.5 12 1.5 12z"/>)"
    R"(<circle cx="12" cy="12" r="3.5" fill="#000"/><path stroke="#000" stroke-width="2.2" d="M3 21L21 3"/></svg>)";
// No fill is given here, but two straight lines enclose no area, so only the round-capped strokes
// show.
constexpr const char* kPlus =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path stroke="#000" stroke-width="2.6" stroke-linecap="round" d="M12 4v16M4 12h16"/></svg>)";
constexpr const char* kMinus = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
                               R"(<path stroke="#000" stroke-width="2.6" stroke-linecap="round" d="M4 12h16"/></svg>)";

constexpr const char* kMicrophone =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<rect x="8" y="2" width="8" height="13" rx="4" fill="#000"/>)"
    R"(<path fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" d="M5 11a7 7 0 0 0 14 0M12 18v4M8.5 22h7"/>)"
    R"(</svg>)";

constexpr const char* kAccessibility =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<circle cx="12" cy="4" r="2.2" fill="#000"/>)"
    R"(<path fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" d="M4 8.5l8 1.5 8-1.5M12 10v5l-3.5 7M12 15l3.5 7"/>)"
    R"(</svg>)";
constexpr const char* kKeyboard =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="#000" fill-rule="evenodd" d="M3 6h18a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2zm1 3v2h2V9zm4 0v2h2V9zm4 0v2h2V9zm4 0v2h2V9zM4 13v2h2v-2zm4 0v2h8v-2zm10 0v2h2v-2z"/>)"
    R"(</svg>)";

constexpr const char* kNetwork =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<g fill="none" stroke="#000" stroke-width="1.8"><circle cx="12" cy="12" r="9.5"/>)"
    R"(<ellipse cx="12" cy="12" rx="4" ry="9.5"/><path d="M2.5 12h19M4.5 6.5h15M4.5 17.5h15"/></g></svg>)";

constexpr const char* kChevronDown =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="none" stroke="#000" stroke-width="3" stroke-linecap="round" stroke-linejoin="round" d="M4.5 8.5L12 16l7.5-7.5"/>)"
    R"(</svg>)";
constexpr const char* kWandAndStars =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path stroke="#000" stroke-width="2.2" stroke-linecap="round" d="M4 20L14.5 9.5"/>)"
    R"(<path fill="#000" d="M17 2.5q.6 3.4 4 4-3.4.6-4 4-.6-3.4-4-4 3.4-.6 4-4zM8.5 3q.35 1.9 2.25 2.25-1.9.35-2.25 2.25-.35-1.9-2.25-2.25 1.9-.35 2.25-2.25zM19.5 13q.35 1.9 2.25 2.25-1.9.35-2.25 2.25-.35-1.9-2.25-2.25 1.9-.35 2.25-2.25z"/>)"
    R"(</svg>)";

constexpr const char* kWaveform =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path stroke="#000" stroke-width="2.2" stroke-linecap="round" d="M3 10.5v3M7 7v10M11 3.5v17M15 7.5v9M19 5v14M23 10.5v3"/>)"
    R"(</svg>)";
constexpr const char* kToggles =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<rect x="1.5" y="2.5" width="21" height="8" rx="4" fill="none" stroke="#000" stroke-width="1.8"/>)"
    R"(<circle cx="6.5" cy="6.5" r="2.6" fill="#000"/>)"
    R"(<path fill="#000" fill-rule="evenodd" d="M5.5 13.5h13a4 4 0 0 1 0 8h-13a4 4 0 0 1 0-8zM17.5 14.9a2.6 2.6 0 1 0 0 5.2a2.6 2.6 0 1 0 0-5.2z"/>)"
    R"(</svg>)";
constexpr const char* kDocumentText =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="none" stroke="#000" stroke-width="1.9" stroke-linejoin="round" d="M5.5 1.5h9l5 5v16h-14z"/>)"
    R"(<path fill="none" stroke="#000" stroke-width="1.9" stroke-linecap="round" d="M14.5 1.5v5h5M8.5 11h7M8.5 14.5h7M8.5 18h4.5"/>)"
    R"(</svg>)";
constexpr const char* kGearshape =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<g stroke="#000" stroke-width="3.4" stroke-linecap="round"><path d="M12 1.8v3.4M12 18.8v3.4M1.8 12h3.4M18.8 12h3.4)"
    R"(M4.8 4.8l2.4 2.4M16.8 16.8l2.4 2.4M4.8 19.2l2.4-2.4M16.8 7.2l2.4-2.4"/></g>)"
    R"(<path fill="#000" fill-rule="evenodd" d="M12 5a7 7 0 1 1 0 14a7 7 0 1 1 0-14zM12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z"/>)"
    R"(</svg>)";

// Maps each enumerator to its SVG. The switch names every enumerator, so a compiler can warn when
// one is added without a case.
const char* svgOf(StatusSymbol symbol) {
    switch (symbol) {
    case StatusSymbol::checkmarkCircle:
        return kCheckmarkCircle;
    case StatusSymbol::warningTriangle:
        return kWarningTriangle;
    case StatusSymbol::eye:
        return kEye;
    case StatusSymbol::eyeSlash:
        return kEyeSlash;
    case StatusSymbol::plus:
        return kPlus;
    case StatusSymbol::minus:
        return kMinus;
    case StatusSymbol::microphone:
        return kMicrophone;
    case StatusSymbol::accessibility:
        return kAccessibility;
    case StatusSymbol::keyboard:
        return kKeyboard;
    case StatusSymbol::network:
        return kNetwork;
    case StatusSymbol::chevronDown:
        return kChevronDown;
    case StatusSymbol::wandAndStars:
        return kWandAndStars;
    case StatusSymbol::waveform:
        return kWaveform;
    case StatusSymbol::toggles:
        return kToggles;
    case StatusSymbol::documentText:
        return kDocumentText;
    case StatusSymbol::gearshape:
        return kGearshape;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
    // back to the checkmark.
    return kCheckmarkCircle;
}

} // namespace

namespace {

// The shape's coverage in one colour, so one black drawing serves every tint.
QPixmap tinted(QImage image, const QColor& tint, double devicePixelRatio) {
    // The image is taken by value, so the caller's copy is left unchanged.
    QPainter painter(&image);
    // SourceIn keeps each pixel's alpha and replaces its colour with the tint, so anti-aliased
    // edges keep their partial coverage. A tint with alpha below 1 scales that coverage down
    // further.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    // Marks the pixmap as high-resolution, so it is laid out at `size` logical pixels rather than
    // at its device-pixel width.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

int devicePixels(int size, double devicePixelRatio) {
    // Rounds to the nearest pixel and never goes below 1. Size 16 at ratio 1.5 gives 24; size 1 at
    // ratio 0.25 gives 1 rather than 0.
    return std::max(1, static_cast<int>(size * devicePixelRatio + 0.5));
}

} // namespace

QPixmap statusSymbolPixmap(StatusSymbol symbol, const QColor& tint, int size, double devicePixelRatio) {
    const int pixels = devicePixels(size, devicePixelRatio);
    QImage shape;
    // The SVG is decoded at its declared 24-pixel size. A failed decode, for example with no SVG
    // image plugin, leaves shape null.
    shape.loadFromData(QByteArray(svgOf(symbol)), "SVG");
    // The canvas is filled transparent first, so with no decoded shape the result is an empty,
    // fully transparent symbol of the right size.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The 24-pixel raster is stretched to `pixels`. Smoothing softens the resampling, but the
    // shape is resampled rather than redrawn, unlike in bundledSymbolPixmap.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!shape.isNull())
        painter.drawImage(QRect(0, 0, pixels, pixels), shape);
    painter.end();
    // The image is moved into tinted because it is not used here again.
    return tinted(std::move(image), tint, devicePixelRatio);
}

QPixmap bundledSymbolPixmap(const std::filesystem::path& file, const QColor& tint, int size, double devicePixelRatio) {
    const int pixels = devicePixels(size, devicePixelRatio);
    // The image plugin draws the SVG at the size asked, so the strokes stay sharp.
    QImageReader reader(QString::fromStdString(file.string()));
    // Setting the scaled size before read() makes the reader render the vector at that size
    // instead of scaling a bitmap.
    reader.setScaledSize(QSize(pixels, pixels));
    QImage image = reader.read();
    // A missing file or failed read yields a transparent square of the requested size, so callers
    // always get a pixmap of the same dimensions.
    if (image.isNull()) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    // The read image may arrive in any format. Without an alpha channel, the SourceIn fill would
    // cover the whole square instead of just the shape.
    return tinted(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), tint, devicePixelRatio);
}

QColor systemGreen() {
    // In 8-bit terms this is roughly (51, 199, 89).
    return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
}
QColor systemOrange() {
    // Roughly (255, 158, 10) in 8-bit terms.
    return QColor::fromRgbF(1.0f, 0.62f, 0.04f);
}
QColor systemRed() {
    // Roughly (255, 69, 59) in 8-bit terms.
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}

} // namespace quillora
