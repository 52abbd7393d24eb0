// The skin font: "Tahoma", 13 pixels high, weight 900. Debian's fonts-wine
// ships Tahoma outside fontconfig's path; its files are registered the first
// time the font is asked for (from CV_SKIN_FONT_DIR when set). Without them
// the desktop's sans-serif family stands in, silently.
#pragma once

#include <QFont>
#include <QString>

namespace cv {

QFont SkinFont();
// "Tahoma", or the stand-in family when Tahoma cannot be had.
QString SkinFontFamily();

}  // namespace cv
