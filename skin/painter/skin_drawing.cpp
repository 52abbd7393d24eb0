/*
 * Draws the skin's windows, panels, icons, logo and hand cursor with QPainter paths and gradients.
 * PaintWindow lays down a window background layer by layer and calls PaintLogo and PaintSpot for
 * its caption; PaintLogo builds on the shield, flame and brick helpers. PaintIcon has DrawGlyph
 * draw a white mask, then Tinted colours copies of it for glow, shadow and face. PaintPanel,
 * PaintGroove, PaintLogo, PaintWatermark and PaintHandCursor put the caller's painter state back;
 * PaintWindow leaves antialiasing, pen and brush changed.
 */
#include "skin/painter/skin_drawing.h"

#include <QPainterPath>
#include <cmath>

#include "skin/skin_font.h"

namespace cv::skin_paint {
namespace {

// Runs clockwise from the top centre: right shoulder at 10% of the height, down to the point at
// the bottom centre, then the left half as the mirror of the right. A change to one side's factors
// needs the same change, mirrored, on the other.
QPainterPath ShieldPath(const QRectF& r) {
    const qreal w = r.width(), h = r.height(), cx = r.center().x();
    const qreal x0 = r.left(), x1 = r.right(), y0 = r.top(), y1 = r.bottom();
    QPainterPath path;
    path.moveTo(cx, y0);
    path.cubicTo(cx + w * 0.18, y0 + h * 0.09, x1 - w * 0.08, y0 + h * 0.08, x1, y0 + h * 0.10);
    path.cubicTo(x1, y0 + h * 0.58, cx + w * 0.28, y0 + h * 0.84, cx, y1);
    path.cubicTo(cx - w * 0.28, y0 + h * 0.84, x0, y0 + h * 0.58, x0, y0 + h * 0.10);
    path.cubicTo(x0 + w * 0.08, y0 + h * 0.08, cx - w * 0.18, y0 + h * 0.09, cx, y0);
    path.closeSubpath();
    return path;
}

// Rises from the bottom centre along the left to the main tip (5% down), dips into a notch and up
// to a lower tip on the right (25% down), then returns. Some control points lie 5% of the width
// outside r, but the curve does not reach them.
QPainterPath FlamePath(const QRectF& r) {
    const qreal w = r.width(), h = r.height(), cx = r.center().x();
    QPainterPath path;
    path.moveTo(cx, r.bottom());
    path.cubicTo(cx - w * 0.55, r.bottom(), cx - w * 0.55, r.top() + h * 0.45, cx - w * 0.12,
                 r.top() + h * 0.05);
    path.cubicTo(cx - w * 0.05, r.top() + h * 0.35, cx + w * 0.1, r.top() + h * 0.4, cx + w * 0.12,
                 r.top() + h * 0.25);
    path.cubicTo(cx + w * 0.55, r.top() + h * 0.5, cx + w * 0.5, r.bottom(), cx, r.bottom());
    path.closeSubpath();
    return path;
}

// Bricks laid over `area`, each row shifted by half a brick.
void PaintBricks(QPainter& painter, const QRectF& area, int rows, const QBrush& brick,
                 const QColor& edge) {
    const qreal rowHeight = area.height() / rows;
    // With the Wall glyph's 19 × 16 area and 4 rows, a row is 4 high, a brick 8.4 wide and the gap
    // 0.64. The area's height must be above zero: a brick width of 0 would never advance x in the
    // loop below.
    const qreal brickWidth = rowHeight * 2.1;
    const qreal gap = std::max<qreal>(0.6, rowHeight * 0.16);
    painter.setPen(edge.alpha() ? QPen(edge, gap * 0.5) : QPen(Qt::NoPen));
    painter.setBrush(brick);
    // Bricks run past area on the right, and odd rows start half a brick before its left edge;
    // nothing is clipped here. PaintLogo sets a clip first, and for the icon the image's border
    // cuts them off.
    for (int row = 0; row < rows; ++row) {
        const qreal y = area.top() + row * rowHeight;
        for (qreal x = area.left() - (row % 2 ? brickWidth / 2 : 0); x < area.right();
             x += brickWidth)
            painter.drawRect(QRectF(x + gap / 2, y + gap / 2, brickWidth - gap, rowHeight - gap));
    }
}

// The hot-spot glyphs: a small dark tile with a gold cross or bar.
void PaintSpot(QPainter& painter, const QRect& spot, bool close) {
    // A default QRect is empty: that window has no such spot.
    if (spot.isEmpty())
        return;
    const QRectF r = QRectF(spot).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient tile(r.topLeft(), r.bottomLeft());
    tile.setColorAt(0, QColor(120, 22, 16));
    tile.setColorAt(1, QColor(60, 6, 5));
    painter.setPen(QPen(QColor(240, 220, 0, 150), 1));
    painter.setBrush(tile);
    painter.drawRoundedRect(r, 3, 3);
    QPen ink(kGold, 1.8, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(ink);
    const QRectF g = r.adjusted(4, 4, -4, -4);
    if (close) {
        painter.drawLine(g.topLeft(), g.bottomRight());
        painter.drawLine(g.topRight(), g.bottomLeft());
    } else {
        painter.drawLine(QPointF(g.left(), g.bottom()), QPointF(g.right(), g.bottom()));
    }
}

// Glyphs in a 24 × 24 space, opaque white; cut-outs clear what is below.
void DrawGlyph(QPainter& p, Glyph glyph) {
    const QColor ink = Qt::white;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Erases to transparent whatever the brush colour, so a glyph must be drawn on a layer of its
    // own, not straight on a background. The mode stays on until SourceOver is set again.
    auto clear = [&p] { p.setCompositionMode(QPainter::CompositionMode_Clear); };
    auto stroke = [&p, ink](qreal width) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    switch (glyph) {
        case Glyph::Wall:
            PaintBricks(p, QRectF(2.5, 4, 19, 16), 4, ink, Qt::transparent);
            break;
        case Glyph::Eye: {
            QPainterPath eye;
            eye.moveTo(1.5, 12);
            eye.quadTo(12, 1, 22.5, 12);
            eye.quadTo(12, 23, 1.5, 12);
            p.drawPath(eye);
            // A hole of radius 5.2 with a pupil of 3.4 in it leaves an empty ring 1.8 wide; the
            // last ellipse cuts a highlight out of the pupil.
            clear();
            p.drawEllipse(QPointF(12, 12), 5.2, 5.2);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawEllipse(QPointF(12, 12), 3.4, 3.4);
            clear();
            p.drawEllipse(QPointF(10.7, 10.7), 1.1, 1.1);
            break;
        }
        case Glyph::PopupWindow:
            p.drawRoundedRect(QRectF(2.5, 3.5, 19, 17), 2, 2);
            clear();
            p.drawRect(QRectF(4, 8, 16, 11));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            stroke(2.2);
            p.drawLine(QPointF(8.5, 10.5), QPointF(15.5, 16.5));
            p.drawLine(QPointF(15.5, 10.5), QPointF(8.5, 16.5));
            break;
        case Glyph::ProgramList:
            for (int row = 0; row < 3; ++row) {
                const qreal y = 4.5 + row * 6;
                p.drawRoundedRect(QRectF(2.5, y, 5, 5), 1, 1);
                p.drawRoundedRect(QRectF(9.5, y + 1.2, 12, 2.6), 1.2, 1.2);
            }
            break;
        case Glyph::Stop: {
            QPolygonF octagon;
            for (int i = 0; i < 8; ++i) {
                // Starting at 22.5° puts corners on both sides of each axis, so the octagon stands
                // on a flat edge; starting at 0 it would stand on a corner.
                const qreal a = (22.5 + 45 * i) * M_PI / 180;
                octagon << QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
            }
            p.drawPolygon(octagon);
            clear();
            p.drawRoundedRect(QRectF(6.5, 10.3, 11, 3.4), 1, 1);
            break;
        }
        case Glyph::Play:
            p.drawEllipse(QPointF(12, 12), 10, 10);
            clear();
            p.drawPolygon(QPolygonF({QPointF(9.5, 7), QPointF(17.5, 12), QPointF(9.5, 17)}));
            break;
        case Glyph::Document: {
            QPainterPath page;
            page.moveTo(5, 2.5);
            page.lineTo(14.5, 2.5);
            page.lineTo(19.5, 7.5);
            page.lineTo(19.5, 21.5);
            page.lineTo(5, 21.5);
            page.closeSubpath();
            p.drawPath(page);
            clear();
            p.drawPolygon(QPolygonF({QPointF(13.5, 2), QPointF(20, 2), QPointF(20, 8.5)}));
            for (qreal y : {10.0, 13.5, 17.0})
                p.drawRect(QRectF(7.5, y, 9.5, 1.5));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawPolygon(QPolygonF({QPointF(14, 3), QPointF(19, 8), QPointF(14, 8)}));
            break;
        }
        case Glyph::Sliders:
            stroke(1.8);
            for (qreal y : {6.0, 12.0, 18.0})
                p.drawLine(QPointF(3, y), QPointF(21, y));
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(QPointF(15.5, 6), 2.8, 2.8);
            p.drawEllipse(QPointF(8, 12), 2.8, 2.8);
            p.drawEllipse(QPointF(13, 18), 2.8, 2.8);
            break;
        case Glyph::Question: {
            p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
            clear();
            QFont font = SkinFont();
            font.setPixelSize(17);
            p.setFont(font);
            // In Clear mode the pen's colour does not matter, but text needs a pen, and the one
            // set at the top is NoPen.
            p.setPen(ink);
            p.drawText(QRectF(0, 0.5, 24, 24), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case Glyph::ChartOpen:
        case Glyph::ChartClose: {
            // The two mirror each other: bars at x 2..13 with the arrow pointing right to 21, or
            // bars at 10..21 with the arrow pointing left to 2.5.
            const bool open = glyph == Glyph::ChartOpen;
            const qreal bars = open ? 2 : 10;
            p.drawRect(QRectF(bars, 13, 3, 8));
            p.drawRect(QRectF(bars + 4, 7, 3, 14));
            p.drawRect(QRectF(bars + 8, 10, 3, 11));
            stroke(2.4);
            const qreal x = open ? 17 : 6.5;
            const qreal tip = open ? 4 : -4;
            p.drawPolyline(QPolygonF({QPointF(x, 6), QPointF(x + tip, 12), QPointF(x, 18)}));
            break;
        }
        case Glyph::Check:
            stroke(3.4);
            p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6)}));
            break;
        case Glyph::Cross:
            stroke(3.4);
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case Glyph::Box:
        case Glyph::CheckedBox:
            p.drawRoundedRect(QRectF(2, 2, 20, 20), 4, 4);
            clear();
            // 20 outside against 14.4 inside leaves a frame 2.8 thick. The tick needs SourceOver
            // again, since in Clear mode it would cut instead of draw.
            p.drawRoundedRect(QRectF(4.8, 4.8, 14.4, 14.4), 2, 2);
            if (glyph == Glyph::CheckedBox) {
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                stroke(3.6);
                p.drawPolyline(
                    QPolygonF({QPointF(7, 12.5), QPointF(10.8, 16.3), QPointF(17.5, 7.5)}));
            }
            break;
    }
    // Cases that end in Clear mode would otherwise leave the painter erasing. Pen, brush and font
    // are not reset.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// SourceIn multiplies the brush by the mask's alpha, so the mask's colour is lost and its
// antialiased edges stay. A brush alpha of 90 gives 90 where the glyph is solid and 0 outside it.
// Painting detaches the copy, so mask is unchanged and can be tinted again.
QImage Tinted(const QImage& mask, const QBrush& brush) {
    QImage tinted = mask;
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), brush);
    return tinted;
}

}  // namespace

// Layers go from the bottom up and their order matters: body, sheen, weave, caption, logo and
// title, spots, bevel. look.caption_height must stay well above 6, because the logo gets what is
// left of it.
void PaintWindow(QPainter& painter, const QSize& size, const WindowLook& look) {
    const qreal w = size.width(), h = size.height();
    const QRectF all(0, 0, w, h);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fills the corners outside the rounded shape too, so the image is opaque and the antialiased
    // edge blends into dark red.
    painter.fillRect(all, QColor(60, 6, 5));
    QPainterPath shape;
    shape.addRoundedRect(all, 12.5, 12.5);

    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, QColor(150, 28, 22));
    body.setColorAt(0.4, kBack);
    body.setColorAt(1, QColor(96, 13, 10));
    painter.fillPath(shape, body);
    QRadialGradient sheen(QPointF(w * 0.3, look.caption_height), std::max(w, h) * 0.75);
    sheen.setColorAt(0, QColor(255, 130, 90, 42));
    sheen.setColorAt(1, QColor(255, 130, 90, 0));
    painter.fillPath(shape, sheen);
    // A faint diagonal weave, so large areas do not look flat.
    painter.save();
    painter.setClipPath(shape);
    painter.setPen(QPen(QColor(0, 0, 0, 14), 1));
    // Each line climbs at 45° from the bottom edge to the top. Starting at -h makes the first one
    // end at the top left corner, so the upper left is woven too.
    for (qreal x = -h; x < w; x += 4)
        painter.drawLine(QPointF(x, h), QPointF(x + h, 0));
    painter.restore();

    // Caption strip.
    const qreal ch = look.caption_height;
    QPainterPath strip;
    strip.addRect(QRectF(0, 0, w, ch));
    strip = strip.intersected(shape);
    QLinearGradient caption(0, 0, 0, ch);
    caption.setColorAt(0, QColor(108, 14, 11));
    caption.setColorAt(0.5, QColor(76, 8, 7));
    caption.setColorAt(1, QColor(54, 4, 4));
    painter.fillPath(strip, caption);
    QLinearGradient gloss(0, 0, 0, ch / 2);
    gloss.setColorAt(0, QColor(255, 200, 170, 50));
    gloss.setColorAt(1, QColor(255, 200, 170, 0));
    QPainterPath upper;
    upper.addRect(QRectF(0, 0, w, ch / 2));
    painter.fillPath(upper.intersected(shape), gloss);
    QLinearGradient rule(0, 0, w, 0);
    rule.setColorAt(0, QColor(240, 220, 0, 0));
    rule.setColorAt(0.12, QColor(240, 220, 0, 200));
    rule.setColorAt(0.88, QColor(240, 220, 0, 200));
    rule.setColorAt(1, QColor(240, 220, 0, 0));
    painter.setPen(QPen(QColor(0, 0, 0, 120), 1));
    // The half pixels put each line on one pixel row: for a caption height of 23, dark on row 23
    // and gold on row 22.
    painter.drawLine(QPointF(0, ch + 0.5), QPointF(w, ch + 0.5));
    painter.setPen(QPen(QBrush(rule), 1));
    painter.drawLine(QPointF(8, ch - 0.5), QPointF(w - 8, ch - 0.5));

    const qreal logoHeight = ch - 6;
    const QRectF logo(12, 3, logoHeight * 0.86, logoHeight);
    PaintLogo(painter, logo);
    if (!look.title.isEmpty()) {
        QFont font = SkinFont();
        painter.setFont(font);
        // Ends 52 short of the right edge whatever the logo's width, e.g. at x 498 in the 550 wide
        // main window, left of its minimise spot at 505.
        const QRectF text(logo.right() + 8, 0, w - logo.right() - 60, ch - 1);
        painter.setPen(QColor(30, 0, 0, 200));
        painter.drawText(text.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, look.title);
        painter.setPen(kGold);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, look.title);
    }
    PaintSpot(painter, look.minimize_spot, false);
    PaintSpot(painter, look.close_spot, true);

    // Bevel: light along the top and left, dark along the bottom and right.
    QLinearGradient bevel(0, 0, w * 0.35, h);
    bevel.setColorAt(0, QColor(255, 150, 120, 150));
    bevel.setColorAt(0.5, QColor(200, 80, 60, 60));
    bevel.setColorAt(1, QColor(0, 0, 0, 170));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(bevel), 1.6));
    // One pixel further in with a radius one smaller, so the curve stays parallel to the window's
    // corner.
    painter.drawRoundedRect(all.adjusted(1, 1, -1, -1), 11.5, 11.5);
    painter.setPen(QPen(QColor(20, 0, 0, 200), 1));
    painter.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 12.5, 12.5);
}

// Looks sunken because the edge is dark at the top left and light at the bottom right, the reverse
// of the window's bevel. The fill is translucent and lets the background through. The half pixel
// inset centres the edge on pixels: a panel from x 10 to 172 is outlined on columns 10 and 171.
void PaintPanel(QPainter& painter, const QRectF& area, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = area.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(70, 6, 5, 150));
    fill.setColorAt(1, QColor(100, 14, 11, 110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, radius, radius);
    QLinearGradient edge(r.topLeft(), r.bottomRight());
    edge.setColorAt(0, QColor(0, 0, 0, 150));
    edge.setColorAt(0.55, QColor(40, 0, 0, 80));
    edge.setColorAt(1, QColor(255, 150, 120, 90));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(edge), 1));
    painter.drawRoundedRect(r, radius, radius);
    painter.restore();
}

// A dark line with a light one beside it: below for a horizontal groove (dark at y 168, light at
// 169), to the right otherwise. Antialiasing is off so that whole coordinates do not smear over
// two rows.
void PaintGroove(QPainter& painter, QPointF from, QPointF to) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(40, 0, 0, 150), 1));
    painter.drawLine(from, to);
    const QPointF step = from.y() == to.y() ? QPointF(0, 1) : QPointF(1, 0);
    painter.setPen(QPen(QColor(255, 150, 120, 60), 1));
    painter.drawLine(from + step, to + step);
    painter.restore();
}

void PaintLogo(QPainter& painter, const QRectF& area, bool on) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outer = ShieldPath(area);
    // At least 1.2, so a small logo keeps its rim: one 14.62 wide gets 1.46, one narrower than 12
    // gets the minimum.
    const qreal inset = std::max<qreal>(1.2, area.width() * 0.1);
    const QRectF innerArea = area.adjusted(inset, inset, -inset, -inset * 1.3);
    const QPainterPath inner = ShieldPath(innerArea);

    QLinearGradient rim(area.topLeft(), area.bottomRight());
    rim.setColorAt(0, on ? QColor(255, 244, 150) : QColor(215, 215, 215));
    rim.setColorAt(0.5, on ? QColor(238, 196, 30) : QColor(150, 150, 150));
    rim.setColorAt(1, on ? QColor(150, 96, 0) : QColor(80, 80, 80));
    painter.setPen(QPen(QColor(30, 0, 0, 180), std::max<qreal>(0.8, area.width() / 40)));
    painter.setBrush(rim);
    painter.drawPath(outer);

    QLinearGradient field(innerArea.topLeft(), innerArea.bottomLeft());
    field.setColorAt(0, on ? QColor(176, 34, 24) : QColor(96, 76, 74));
    field.setColorAt(1, on ? QColor(84, 8, 6) : QColor(48, 40, 40));
    painter.setPen(Qt::NoPen);
    painter.setBrush(field);
    painter.drawPath(inner);

    // Holds the bricks, which overhang their area, inside the shield; restore() at the end lifts
    // the clip.
    painter.setClipPath(inner);
    const QRectF wall(innerArea.left(), innerArea.top() + innerArea.height() * 0.5,
                      innerArea.width(), innerArea.height() * 0.5);
    QLinearGradient brick(wall.topLeft(), wall.bottomLeft());
    brick.setColorAt(0, on ? QColor(255, 226, 90) : QColor(170, 170, 170));
    brick.setColorAt(1, on ? QColor(200, 130, 10) : QColor(110, 110, 110));
    PaintBricks(painter, wall, 3, brick, QColor(60, 0, 0, on ? 160 : 120));
    if (on) {
        const QRectF flameArea(innerArea.center().x() - innerArea.width() * 0.28,
                               innerArea.top() + innerArea.height() * 0.08,
                               innerArea.width() * 0.56, innerArea.height() * 0.44);
        QLinearGradient flame(flameArea.topLeft(), flameArea.bottomLeft());
        flame.setColorAt(0, QColor(255, 250, 200));
        flame.setColorAt(0.5, QColor(255, 200, 40));
        flame.setColorAt(1, QColor(255, 110, 10));
        painter.setBrush(flame);
        // The pen is still the one PaintBricks set for its edges, so the flame gets that dark
        // outline.
        painter.drawPath(FlamePath(flameArea));
    }
    painter.restore();
}

void PaintWatermark(QPainter& painter, const QRectF& area) {
    // The logo is flattened into its own image first. Painted straight through at 7% opacity, its
    // overlapping layers would show through one another.
    QImage mark(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    {
        QPainter p(&mark);
        PaintLogo(p, QRectF(QPointF(0, 0), area.size()), true);
    }
    painter.save();
    painter.setOpacity(0.07);
    painter.drawImage(area.topLeft(), mark);
    painter.restore();
}

// Builds the picture from one mask: glow (hover only), shadow, then the face, in that order so the
// face stays on top. The mask's painter ends with its block, before the mask is read.
QImage PaintIcon(Glyph glyph, const QSize& size, bool hover) {
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Glyph coordinates run to 24, so an 18 pixel check box is drawn at 0.75 and a 40 pixel
        // page icon at 1.67.
        painter.scale(size.width() / 24.0, size.height() / 24.0);
        DrawGlyph(painter, glyph);
    }
    QImage icon(size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    if (hover) {
        const QImage glow = Tinted(mask, QColor(255, 226, 80, 90));
        // The test drops the centre and the four corners (4 + 4 = 8), leaving 20 of the 25
        // offsets. The faint copies add up close to the glyph and thin out 2 pixels away. Offsets
        // are pixels, not glyph units, so the glow does not grow with the icon.
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                if (dx * dx + dy * dy <= 5 && (dx || dy))
                    painter.drawImage(dx, dy, glow);
    }
    painter.drawImage(1, 1, Tinted(mask, QColor(30, 0, 0, 190)));
    QLinearGradient ink(0, 0, 0, size.height());
    ink.setColorAt(0, hover ? QColor(255, 255, 226) : QColor(206, 176, 88));
    ink.setColorAt(1, hover ? QColor(255, 222, 60) : QColor(146, 110, 34));
    painter.drawImage(0, 0, Tinted(mask, ink));
    return icon;
}

QPoint PaintHandCursor(QPainter& painter, const QSize& size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / 32.0, size.height() / 32.0);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(9, 1, 4.6, 17), 2.3, 2.3);  // index finger
    for (int i = 0; i < 3; ++i)                            // the other fingers, bent
        hand.addRoundedRect(QRectF(13.2 + i * 3.9, 9.5 + i * 0.6, 4.2, 10), 2.1, 2.1);
    hand.addRoundedRect(QRectF(9, 13.5, 16.2, 13.5), 4.5, 4.5);  // palm
    QPainterPath thumb;
    thumb.moveTo(9.6, 16.5);
    thumb.cubicTo(7.5, 14.5, 5.2, 13.2, 3.9, 14.6);
    thumb.cubicTo(2.8, 15.8, 3.6, 17.4, 5.2, 19.2);
    thumb.lineTo(10, 25);
    thumb.closeSubpath();
    // Merging the parts leaves a single outline; otherwise the pen would trace the fingers and the
    // thumb across the palm.
    hand = hand.united(thumb).simplified();
    painter.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(hand);
    painter.setPen(QPen(QColor(0, 0, 0, 150), 0.9));
    // The merge also removed the lines between the fingers; these short strokes draw them back at
    // x 13.2, 17.1 and 21.
    for (int i = 0; i < 3; ++i) {
        const qreal x = 13.2 + i * 3.9;
        painter.drawLine(QPointF(x, 14 + i * 0.6), QPointF(x, 17.5 + i * 0.6));
    }
    painter.restore();
    return QPoint(static_cast<int>(11.3 * size.width() / 32),
                  static_cast<int>(1.5 * size.height() / 32));
}

}  // namespace cv::skin_paint
