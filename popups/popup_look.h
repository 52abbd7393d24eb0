// The look both pop-up list windows share: skinned buttons with the hand
// cursor 5004 and no icons, transparent word-wrapped labels, lists in the
// skin's colours.
#pragma once

#include <QString>

class QAbstractItemView;
class QRect;
class QWidget;

namespace cv {
class CSkinButton;
class CSkinLabel;
}  // namespace cv

namespace cv::popups {

inline constexpr int kPopUpHandCursor = 5004;
inline constexpr int kCancelId = 2;
// The dialogs' end codes.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

CSkinButton* MakeButton(QWidget* parent, int id, const char* text, const QRect& where);
// weight: 400 for the title texts, 900 for the labels.
CSkinLabel* MakeLabel(QWidget* parent, int id, const char* text, const QRect& where, int weight);
void StyleList(QAbstractItemView* list);
// Latin-1 texts of the windows; entries as UTF-8.
QString FromEntry(const std::string& entry);

}  // namespace cv::popups
