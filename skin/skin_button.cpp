/*
 * Keeps a push button's look in a few fields and paints it from them. Setters and mouse, focus and
 * window events change those fields and ask for a repaint; paintEvent then turns them into one
 * DrawState and hands it to background, border, icon and text in turn. The icon step returns the
 * rectangle that the text step centres in, so their order matters. In transparent mode the
 * background is a saved pixmap, dropped by SetTransparent, replaced by RefreshBackground and
 * captured again during painting when it is absent or its size no longer fits.
 */
#include "skin/skin_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace cv {
namespace {

constexpr int kNoContext = 5;
constexpr int kBadIndex = 3;
constexpr int kNotLoaded = 1;

// A width or height of 0 takes the image's own value, and the aspect ratio is not kept: a 16 × 16
// image asked for as 32 × 0 becomes 32 × 16. A null result tells SetIcons that loading failed.
QPixmap LoadIcon(int id, int width, int height) {
    const QPixmap icon = SkinPixmap(id);
    if (icon.isNull())
        return icon;
    const QSize size(width > 0 ? width : icon.width(), height > 0 ? height : icon.height());
    return size == icon.size() ? icon
                               : icon.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

CSkinButton::CSkinButton(QWidget* parent, unsigned style, SkinButtonLayout layout)
    : QPushButton(parent), layout_(layout) {
    Init(style);
}

CSkinButton::CSkinButton(const QString& text, QWidget* parent, unsigned style,
                         SkinButtonLayout layout)
    : QPushButton(text, parent), layout_(layout) {
    Init(style);
}

CSkinButton::~CSkinButton() = default;

void CSkinButton::Init(unsigned style) {
    const QPalette colours = palette();
    // Even indexes are backgrounds and odd ones text, matching the Colour enum.
    for (int i = 0; i < 6; ++i)
        colours_[i] = colours.color(i % 2 ? QPalette::ButtonText : QPalette::Button);
    check_mode_ = (style & kCheckBox) != 0;
    setCheckable(check_mode_);
    SetButtonStyle(style);
    setFont(SkinFont());
    // Without tracking, mouseMoveEvent would run only while a mouse button is held, and hover
    // could not follow a free pointer.
    setMouseTracking(true);
}

void CSkinButton::SetButtonStyle(unsigned style) {
    // Only the low four bits count: style 1 makes the button the default, style 3 does not. Check
    // mode is left as Init set it.
    setDefault((style & 0xF) == kDefPushButton);
}

int CSkinButton::SetTransparent(bool repaint) {
    transparent_ = true;
    saved_background_.reset();
    if (repaint)
        update();
    return 0;
}

int CSkinButton::RefreshBackground(const QImage* parentClient) {
    if (!transparent_ || !parentClient || parentClient->isNull())
        return kNoContext;
    // geometry() is in the parent's coordinates, so the image must start at the parent's top-left
    // corner. The copy has the button's size, which lets DrawBackground accept it until the next
    // resize.
    saved_background_ = QPixmap::fromImage(parentClient->copy(geometry()));
    update();
    return 0;
}

int CSkinButton::SetCursorId(int id, bool repaint) {
    if (id == 0) {
        unsetCursor();
    } else {
        const std::optional<QCursor> cursor = SkinCursor(id);
        if (!cursor)
            return kNotLoaded;
        setCursor(*cursor);
    }
    if (repaint)
        update();
    return 0;
}

int CSkinButton::SetColor(int index, const QColor& colour, bool repaint) {
    if (index < 0 || index > 5)
        return kBadIndex;
    colours_[index] = colour;
    if (repaint)
        update();
    return 0;
}

QColor CSkinButton::Color(int index) const {
    return index >= 0 && index <= 5 ? colours_[index] : QColor();
}

int CSkinButton::SetBorder(bool on, bool repaint) {
    border_ = on;
    if (repaint)
        update();
    return 0;
}

int CSkinButton::SetIcons(int hoverId, int hoverWidth, int hoverHeight, int normalId,
                          int normalWidth, int normalHeight) {
    // Both icons are cleared first and stored only when everything requested has loaded, so a
    // failure never leaves half a pair.
    hover_icon_ = QPixmap();
    normal_icon_ = QPixmap();
    QPixmap hover = LoadIcon(hoverId, hoverWidth, hoverHeight);
    QPixmap normal = normalId ? LoadIcon(normalId, normalWidth, normalHeight) : QPixmap();
    int result = 0;
    if (hover.isNull() || (normalId && normal.isNull())) {
        result = kNotLoaded;
    } else {
        hover_icon_ = hover;
        normal_icon_ = normal;
    }
    update();
    return result;
}

void CSkinButton::SetCheck(int value) {
    if (!check_mode_)
        return;
    setChecked(value == 1 || value == 2);
    update();
}

void CSkinButton::UseWindowLook(int cursorId) {
    SetTransparent(/*repaint=*/false);
    SetCursorId(cursorId, false);
    for (int index : {kTextHover, kTextNormal, kTextFocus})
        SetColor(index, kSkinTextColour, false);
    // The earlier calls pass false for repaint; this last one requests the single update for all
    // of them.
    SetBorder(false, true);
}

void CSkinButton::SetHover(bool hover) {
    // Mouse moves call this constantly; the early return limits repaints to real changes.
    if (hover_ == hover)
        return;
    hover_ = hover;
    update();
}

void CSkinButton::CaptureBackground() {
    QPixmap pixels(size());
    // The fill is what shows when there is no parent to render.
    pixels.fill(colours_[kBackNormal]);
    if (QWidget* parent = parentWidget())
        parent->render(&pixels, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    saved_background_ = pixels;
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawState state;
    // A checked button in check mode counts as pressed, so it keeps the hover colours and the
    // sunken border while the pointer is elsewhere.
    state.pressed = isDown() || (check_mode_ && isChecked());
    state.focused = hasFocus();
    state.disabled = !isEnabled();
    state.hover = hover_;
    const QRect area = rect();
    DrawBackground(painter, area, state);
    if (border_)
        DrawBorder(painter, area, state);
    const QRect caption = DrawIcon(painter, area, state);
    if (!text().isEmpty())
        DrawText(painter, caption, state);
}

void CSkinButton::DrawBackground(QPainter& painter, const QRect& area, const DrawState& state) {
    if (transparent_) {
        // Kept until SetTransparent or RefreshBackground; only a new size
        // makes the old pixels unusable.
        if (!saved_background_ || saved_background_->size() != area.size())
            CaptureBackground();
        painter.drawPixmap(area.topLeft(), *saved_background_);
        return;
    }
    const int index = state.hover || state.pressed ? kBackHover
                      : state.focused              ? kBackFocus
                                                   : kBackNormal;
    painter.fillRect(area, colours_[index]);
}

void CSkinButton::DrawBorder(QPainter& painter, const QRect& area, const DrawState& state) {
    if (!state.pressed && !state.hover)
        return;
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const QColor topLeft = state.pressed ? shadow : light;
    const QColor bottomRight = state.pressed ? light : shadow;
    painter.save();
    painter.setPen(topLeft);
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());
    painter.restore();
}

QRect CSkinButton::DrawIcon(QPainter& painter, const QRect& area, const DrawState& state) {
    if (hover_icon_.isNull())
        return area;
    // In check mode the icon shows the checked or held state and ignores hover. With no normal
    // icon, the hover icon serves for both.
    const bool useHover = check_mode_ ? state.pressed : (state.pressed || state.hover);
    const QPixmap& icon = useHover || normal_icon_.isNull() ? hover_icon_ : normal_icon_;
    const bool hasCaption = !text().isEmpty();
    QRect caption = area;
    QPoint at;
    if (layout_ == SkinButtonLayout::Program) {
        if (hasCaption) {
            // With a 100 × 30 area, a 16 × 16 icon and margin 3, the icon lands at (3, 7) and the
            // caption starts at x = 22; its right edge stays put.
            at = QPoint(area.left() + margin_, area.top() + (area.height() - icon.height()) / 2);
            caption.setLeft(at.x() + icon.width() + margin_);
        } else {
            at = QPoint(area.left() + (area.width() - icon.width()) / 2,
                        area.top() + (area.height() - icon.height()) / 2);
        }
    } else {
        // QRect::right() is left + width - 1, hence the + 1: in a 100 × 30 area a 16-pixel-wide
        // icon starts at x = 84, and y is 15 - 2 = 13.
        at = QPoint(area.right() + 1 - icon.width(), area.top() + caption.height() / 2 - 2);
    }
    if (state.pressed && !check_mode_)
        at += press_offset_;
    if (state.disabled) {
        QStyleOption option;
        option.initFrom(this);
        painter.drawPixmap(at, style()->generatedIconPixmap(QIcon::Disabled, icon, &option));
    } else {
        painter.drawPixmap(at, icon);
    }
    return caption;
}

void CSkinButton::DrawText(QPainter& painter, const QRect& captionArea, const DrawState& state) {
    QRect caption = captionArea;
    if (state.pressed && !check_mode_)
        caption.translate(press_offset_);
    painter.save();
    painter.setFont(SkinFont());
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // The wrapped text is measured first, then its whole block is moved to the caption's centre,
    // which centres several lines vertically despite AlignTop.
    QRect measured = painter.fontMetrics().boundingRect(caption, flags, text());
    measured.moveCenter(caption.center());
    const bool shiftLeft = layout_ == SkinButtonLayout::LogViewer ||
                           (layout_ == SkinButtonLayout::ProgramControl && !hover_icon_.isNull());
    if (shiftLeft)
        measured.translate(-8, 0);
    if (state.disabled) {
        // The light copy goes one pixel down and right, and the dark text over it, giving an
        // etched look; the reverse order would cover the dark text.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(measured.translated(1, 1), flags, text());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(measured, flags, text());
    } else {
        const int index = state.hover || state.pressed ? kTextHover
                          : state.focused              ? kTextFocus
                                                       : kTextNormal;
        painter.setPen(colours_[index]);
        painter.drawText(measured, flags, text());
    }
    painter.restore();
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    // A pointer that arrives with the left button already held, as in a drag begun elsewhere, does
    // not light the button.
    if (!(QApplication::mouseButtons() & Qt::LeftButton) || hover_)
        SetHover(true);
    QPushButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    SetHover(false);
    QPushButton::leaveEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    const bool held = event->buttons() & Qt::LeftButton;
    // While the left button is held, hover can be lost but not regained: after dragging off and
    // back, hover_ stays false until a move or enter without the button.
    if (!held || hover_)
        SetHover(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a quick pair is handled as an ordinary press, so fast clicking does not
    // lose clicks.
    mousePressEvent(event);
}

void CSkinButton::focusOutEvent(QFocusEvent* event) {
    SetHover(false);
    QPushButton::focusOutEvent(event);
}

void CSkinButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        SetHover(false);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // A disabled button gives up focus to the next widget, or to its parent when there is none
        // to take it.
        if (hasFocus() && !focusNextChild() && parentWidget())
            parentWidget()->setFocus();
        SetHover(false);
    }
    QPushButton::changeEvent(event);
}

}  // namespace cv
