// CSkinLabel: a word-wrapping text label in the skin font, drawn on its
// background colour or, transparent, over the parent's pixels saved at the
// first paint (kept for the label's life).
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <optional>

namespace cv {

class CSkinLabel : public QLabel {
    Q_OBJECT

  public:
    explicit CSkinLabel(QWidget* parent = nullptr);
    CSkinLabel(const QString& text, QWidget* parent);

    // Each repaints the label.
    void SetText(const QString& text);
    void SetTransparent(bool transparent);
    void SetTextColor(const QColor& colour);
    void SetBackColor(const QColor& colour);
    void SetFont(const QFont& font);

    bool IsTransparent() const { return transparent_; }
    QColor TextColor() const { return text_colour_; }
    QColor BackColor() const { return back_colour_; }
    const QFont& SkinLabelFont() const { return font_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Init();

    QFont font_;
    QColor text_colour_{255, 255, 255};
    QColor back_colour_{0, 0, 0};
    bool transparent_ = false;
    std::optional<QPixmap> saved_background_;
};

}  // namespace cv
