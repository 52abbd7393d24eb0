/*
 * Paints the label's text and background itself, while QLabel stores the text and the alignment.
 * Both constructors run Init for the shared defaults. The setters store a value and schedule a
 * repaint, and paintEvent reads what they stored, so a change shows once Qt delivers that event.
 */
#include "skin/skin_label.h"

#include <QPainter>

#include "skin/skin_resources.h"

namespace cv {

CSkinLabel::CSkinLabel(QWidget* parent) : QLabel(parent) {
    Init();
}

CSkinLabel::CSkinLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    Init();
}

void CSkinLabel::Init() {
    font_ = SkinFont();
    QLabel::setFont(font_);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CSkinLabel::SetText(const QString& text) {
    setText(text);
    update();
}

void CSkinLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    update();
}

void CSkinLabel::SetTextColor(const QColor& colour) {
    text_colour_ = colour;
    update();
}

void CSkinLabel::SetBackColor(const QColor& colour) {
    back_colour_ = colour;
    update();
}

void CSkinLabel::SetFont(const QFont& font) {
    font_ = font;
    // QLabel works out its size hints from its own font, so that font has to match font_, which
    // paintEvent draws with.
    QLabel::setFont(font_);
    update();
}

void CSkinLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (transparent_) {
        // Captured once; only a new size makes the old pixels unusable.
        if (!saved_background_ || saved_background_->size() != size()) {
            QPixmap pixels(size());
            pixels.fill(back_colour_);
            // Without the flag for children the render leaves this label out, so its own text
            // cannot end up in the saved pixels.
            if (QWidget* parent = parentWidget())
                parent->render(&pixels, QPoint(), QRegion(geometry()),
                               QWidget::DrawWindowBackground);
            saved_background_ = pixels;
        }
        painter.drawPixmap(0, 0, *saved_background_);
    } else {
        painter.fillRect(rect(), back_colour_);
    }
    painter.setFont(font_);
    painter.setPen(text_colour_);
    painter.drawText(rect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}

}  // namespace cv
