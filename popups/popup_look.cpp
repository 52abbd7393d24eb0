/*
 * Builds the widgets of the pop-up list windows with one shared look. The control id becomes the
 * object name in decimal, so a window can find a control again by its number; the parent widget
 * owns what MakeButton and MakeLabel return.
 */
#include "popups/popup_look.h"

#include <QAbstractItemView>
#include <QFont>
#include <QRect>
#include <string>

#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/skin_list.h"
#include "skin/skin_resources.h"

namespace cv::popups {

CSkinButton* MakeButton(QWidget* parent, int id, const char* text, const QRect& where) {
    auto* b = new CSkinButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::number(id));
    b->setGeometry(where);
    b->UseWindowLook(kPopUpHandCursor);
    return b;
}

CSkinLabel* MakeLabel(QWidget* parent, int id, const char* text, const QRect& where, int weight) {
    auto* l = new CSkinLabel(QString::fromLatin1(text), parent);
    l->setObjectName(QString::number(id));
    l->setGeometry(where);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->SetTransparent(true);
    l->SetTextColor(kSkinTextColour);
    QFont font = SkinFont();
    font.setWeight(static_cast<QFont::Weight>(weight));
    l->SetFont(font);
    return l;
}

void StyleList(QAbstractItemView* list) {
    UseSkinListBoxLook(*list);
    QFont font = SkinFont();
    font.setWeight(QFont::Normal);
    list->setFont(font);
}

QString FromEntry(const std::string& entry) {
    // The byte count is passed along, so a zero byte does not end the text; bytes that are not
    // valid UTF-8 turn into replacement characters.
    return QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
}

}  // namespace cv::popups
