// Drawing helpers of the skin's image drawer: the window look (gradient,
// bevel, caption strip, logo mark, hot-spot glyphs), sunken panels and the
// glyphs of the button icons.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

namespace cv::skin_paint {

inline const QColor kBack{132, 20, 16};
inline const QColor kGold{240, 220, 0};

// What a window background shows besides the body.
struct WindowLook {
    int caption_height = 29;  // the drag strip
    QString title;            // drawn in the caption strip beside the logo
    QRect close_spot;         // an empty rect draws no glyph
    QRect minimize_spot;
};

// The body gradient, the rounded bevel (corner ellipse 25 × 25), the caption
// strip with logo and title, and the hot-spot glyphs.
void PaintWindow(QPainter& painter, const QSize& size, const WindowLook& look);
// A sunken rounded panel for a group of controls.
void PaintPanel(QPainter& painter, const QRectF& area, qreal radius = 7);
// A flat sunken groove: the divider between areas.
void PaintGroove(QPainter& painter, QPointF from, QPointF to);
// The logo: a gold-rimmed shield with a wall of bricks. `on` false draws the
// dimmed form (firewall off).
void PaintLogo(QPainter& painter, const QRectF& area, bool on = true);
// The logo as a faint watermark.
void PaintWatermark(QPainter& painter, const QRectF& area);

enum class Glyph {
    Wall,
    Eye,
    PopupWindow,
    ProgramList,
    Stop,
    Play,
    Document,
    Sliders,
    Question,
    ChartOpen,
    ChartClose,
    Check,
    Cross,
    Box,
    CheckedBox,
};
// A button icon: the glyph in the normal or the hover look (brighter, with a
// soft glow), centred in an image of `size`.
QImage PaintIcon(Glyph glyph, const QSize& size, bool hover);

// A pointing hand cursor; its hot spot is the finger's tip, returned.
QPoint PaintHandCursor(QPainter& painter, const QSize& size);

}  // namespace cv::skin_paint
