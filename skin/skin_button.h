// CSkinButton: a flat owner-drawn push button that lights up under the
// pointer, with state colours, optional hover/normal icons, a pressed offset,
// a check mode, and a transparent mode that draws over the parent's pixels
// saved at the first draw.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <array>
#include <optional>

#include "skin/skin_resources.h"

class QPainter;

namespace cv {

// Where icon and caption go. Program: the icon at the left margin beside a
// caption (centred without one), the caption centred. LogViewer and
// ProgramControl (the two companion libraries that place them differently):
// the icon at the right edge; the caption 8 pixels left of centre (always,
// or only when an icon is set).
enum class SkinButtonLayout { Program, LogViewer, ProgramControl };

class CSkinButton : public QPushButton {
    Q_OBJECT

  public:
    // Button styles as the templates give them; bit 2 is the check-box bit.
    static constexpr unsigned kPushButton = 0;
    static constexpr unsigned kDefPushButton = 1;
    static constexpr unsigned kCheckBox = 2;
    static constexpr unsigned kAutoCheckBox = 3;

    // Colour indexes.
    enum Colour {
        kBackHover = 0,
        kTextHover = 1,
        kBackNormal = 2,
        kTextNormal = 3,
        kBackFocus = 4,
        kTextFocus = 5,
    };

    explicit CSkinButton(QWidget* parent = nullptr, unsigned style = kPushButton,
                         SkinButtonLayout layout = SkinButtonLayout::Program);
    CSkinButton(const QString& text, QWidget* parent, unsigned style = kPushButton,
                SkinButtonLayout layout = SkinButtonLayout::Program);
    ~CSkinButton() override;

    // Setters return 0 on success.
    int SetTransparent(bool repaint = true);
    // Captures the saved background again from the parent's client-area
    // pixels; 5 when the button is not transparent or there are no pixels.
    int RefreshBackground(const QImage* parentClient);
    // Cursor image `id` while over the button (0: the default); 1 when the
    // image cannot be loaded.
    int SetCursorId(int id, bool repaint = true);
    // 3 for an index outside 0..5.
    int SetColor(int index, const QColor& colour, bool repaint = true);
    int SetBorder(bool on, bool repaint = true);
    // Icons by image id, at the given size (0: the image's own size); a
    // normal id of 0 means none. 1 when the hover icon (or a given normal
    // icon) cannot be read: the button is then left without icons.
    int SetIcons(int hoverId, int hoverWidth, int hoverHeight, int normalId, int normalWidth,
                 int normalHeight);
    // Re-styles the push button (updates the is-default flag).
    void SetButtonStyle(unsigned style);

    // Check request: in check mode stores checked = (value is 1 or 2).
    void SetCheck(int value);
    int GetCheck() const { return check_mode_ && isChecked() ? 1 : 0; }

    // What the windows of the system do to each of their buttons:
    // transparent, the given hand cursor, text colours 1, 3 and 5 in the
    // skin's text colour, no border.
    void UseWindowLook(int cursorId);

    bool IsHovered() const { return hover_; }
    bool IsCheckMode() const { return check_mode_; }
    bool IsTransparent() const { return transparent_; }
    bool HasBorder() const { return border_; }
    QColor Color(int index) const;
    SkinButtonLayout Layout() const { return layout_; }
    QPoint PressOffset() const { return press_offset_; }
    int Margin() const { return margin_; }

  protected:
    struct DrawState {
        bool pressed = false;
        bool focused = false;
        bool disabled = false;
        bool hover = false;
    };

    // The owner-draw steps, in order.
    virtual void DrawBackground(QPainter& painter, const QRect& area, const DrawState& state);
    virtual void DrawBorder(QPainter& painter, const QRect& area, const DrawState& state);
    // Returns the caption's rectangle left beside the icon.
    virtual QRect DrawIcon(QPainter& painter, const QRect& area, const DrawState& state);
    virtual void DrawText(QPainter& painter, const QRect& captionArea, const DrawState& state);

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void Init(unsigned style);
    void SetHover(bool hover);
    void CaptureBackground();

    SkinButtonLayout layout_;
    bool hover_ = false;
    bool check_mode_ = false;
    bool transparent_ = false;
    bool border_ = true;
    std::optional<QPixmap> saved_background_;
    std::array<QColor, 6> colours_;
    QPixmap hover_icon_;
    QPixmap normal_icon_;
    QPoint press_offset_{1, 1};
    int margin_ = 3;
};

}  // namespace cv
