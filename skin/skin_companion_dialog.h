// CSkinCompanionDialog: the skinned dialog every companion window is built
// on. Its first show runs OnInitDialog() once, the window's own set-up, and
// UseWindowLook() gives it the look they share: the bitmap as background,
// corners rounded 25 × 25, the strip across the top that drags the window
// and the spot that closes it.
#pragma once

#include <QRect>

#include "skin/skin_dialog.h"

namespace cv {

struct SkinWindowLook {
    int bitmap = 0;          // background image id
    int caption_height = 0;  // the strip y 0 .. caption_height - 1 drags the window
    QRect close_spot;
    bool size_to_bitmap = false;  // the window made as large as the bitmap
};

class CSkinCompanionDialog : public CSkinDialog {
    Q_OBJECT

  public:
    using CSkinDialog::CSkinDialog;

  protected:
    // Runs once, at the first show.
    virtual bool OnInitDialog() { return true; }
    void UseWindowLook(const SkinWindowLook& look);
    void showEvent(QShowEvent* event) override;

  private:
    bool initialised_ = false;
};

}  // namespace cv
