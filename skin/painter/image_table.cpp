#include "skin/painter/image_table.h"

#include <initializer_list>

#include "skin/painter/skin_drawing.h"
#include "skin/skin_ids.h"

namespace cv::skin_paint {
namespace {

namespace id = skin_id;

QImage Canvas(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A window background: the window look, then what `extra` adds.
template <typename Extra>
QImage Window(const QSize& size, int captionHeight, QRect minimizeSpot, QRect closeSpot,
              Extra extra) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    WindowLook look;
    look.caption_height = captionHeight;
    look.title = QStringLiteral("Corvane Personal Firewall");
    look.minimize_spot = minimizeSpot;
    look.close_spot = closeSpot;
    PaintWindow(painter, size, look);
    extra(painter);
    return image;
}

// Main window, 550 × 330: caption strip 0..23 with the minimise spot
// (505,5)-(520,20) and the close spot (525,5)-(540,20); a panel for the
// category buttons (x 10..172), one for the current category's controls
// (x 180..540) with a groove at y 168 above the status text, and a bar for
// the command buttons (y 266..320).
QImage MainBackground(const QSize& size) {
    return Window(size, 23, QRect(505, 5, 15, 15), QRect(525, 5, 15, 15), [](QPainter& p) {
        PaintPanel(p, QRectF(10, 34, 162, 220));
        PaintPanel(p, QRectF(180, 34, 360, 220));
        PaintWatermark(p, QRectF(426, 44, 100, 116));
        PaintGroove(p, QPointF(192, 168), QPointF(528, 168));
        PaintPanel(p, QRectF(10, 266, 530, 54));
    });
}

// Connection prompt, 400 × 276: caption strip 0..29, three lines of heading
// below it; one panel holds the program path and the connection details
// (y 80..190).
QImage PromptBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(), [](QPainter& p) {
        PaintPanel(p, QRectF(12, 80, 376, 110));
        PaintGroove(p, QPointF(24, 224), QPointF(376, 224));
    });
}

// About box, 360 × 200: caption strip 0..29; a panel for the program icon
// and the version text (y 40..150); the OK button below.
QImage AboutBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(),
                  [](QPainter& p) { PaintPanel(p, QRectF(12, 40, 336, 110)); });
}

// Log viewer, 747 × 458: caption strip 0..33 with the menu buttons beside the
// logo (so no title) and the close spot (722,10)-(737,25); a panel under the
// list and one under the status texts and the progress bar.
QImage LogBackground(const QSize& size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    WindowLook look;
    look.caption_height = 33;
    look.close_spot = QRect(722, 10, 15, 15);
    PaintWindow(painter, size, look);
    PaintPanel(painter, QRectF(6, 34, 735, 364));
    PaintPanel(painter, QRectF(6, 398, 735, 50));
    return image;
}

// Pop-up title list, 374 × 366: caption strip 0..29 with the close spot
// (347,8)-(363,23); a panel under the title text (y 34..106), one under the
// list (y 108..302).
QImage PopUpListBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(347, 8, 16, 15), [](QPainter& p) {
        PaintPanel(p, QRectF(16, 34, 342, 72));
        PaintPanel(p, QRectF(16, 108, 342, 194));
    });
}

// Add dialog of the pop-up list, 374 × 283: caption strip 0..29 with the
// close spot (346,10)-(362,25); a panel under the title text and the window
// list (y 34..236).
QImage AddPopUpBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(346, 10, 16, 15),
                  [](QPainter& p) { PaintPanel(p, QRectF(16, 34, 342, 202)); });
}

// An indicator panel: flat in the panels' colour RGB(132, 20, 16) (their
// controls are drawn on that colour), a gold hairline inside the rounded
// outline and a sunken frame behind each graph and group.
QImage MeterBackground(const QSize& size, std::initializer_list<QRectF> frames) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kGold.darker(160), 1));
    painter.setBrush(kBack);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 12.5, 12.5);
    for (const QRectF& frame : frames)
        PaintPanel(painter, frame, 4);
    return image;
}

// Traffic meter, 557 × 309: graphs (50,50)-(380,150) and (50,190)-(380,290),
// the address and the two groups in the column x 392..540.
QImage TrafficMeterBackground(const QSize& size) {
    return MeterBackground(size, {QRectF(46, 46, 338, 108), QRectF(46, 186, 338, 108),
                                  QRectF(392, 100, 148, 76), QRectF(392, 196, 148, 76)});
}

// RAM meter, 437 × 351: bars (25,25)-(400,45) and (25,65)-(400,85), graph
// (25,105)-(355,265), the table of totals below it (y 272..346).
QImage RamMeterBackground(const QSize& size) {
    return MeterBackground(size, {QRectF(21, 21, 383, 28), QRectF(21, 61, 383, 28),
                                  QRectF(21, 101, 338, 168), QRectF(21, 274, 395, 70)});
}

// CPU meter, 437 × 310: graph (25,70)-(355,220).
QImage CpuMeterBackground(const QSize& size) {
    return MeterBackground(size, {QRectF(21, 66, 338, 158)});
}

// Options window, 522 × 335: caption strip 0..25 with the close spot
// (496,9)-(513,25); a panel behind the page buttons (x 12..120) and one
// round the page frame (128,40)-(508,292).
QImage OptionsBackground(const QSize& size) {
    return Window(size, 25, QRect(), QRect(497, 9, 16, 16), [](QPainter& p) {
        PaintPanel(p, QRectF(12, 40, 108, 252));
        PaintPanel(p, QRectF(126, 38, 384, 256));
    });
}

// An options page, 380 × 252: the body's red, plain.
QImage OptionsPageBackground(const QSize& size) {
    QImage image = Canvas(size);
    image.fill(kBack);
    return image;
}

// The menu buttons' 8 × 8 arrow (log viewer, program control): a gold
// triangle pointing down.
QImage ArrowIcon(const QSize& size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    const QPointF points[] = {{0.5, h * 0.25}, {w - 0.5, h * 0.25}, {w / 2, h * 0.8}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGold);
    painter.drawPolygon(points, 3);
    return image;
}

// The logo centred: on for the program and the tray's firewall on, off dimmed.
// Program control, 411 × 379: caption strip 0..29 with the menu buttons (so
// no title) and the close box (380,10)-(397,25); a panel under the list
// (22,34)-(387,307), the view label below it, a groove above the buttons.
QImage PControlBackground(const QSize& size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    WindowLook look;
    look.caption_height = 29;
    look.close_spot = QRect(381, 10, 15, 15);
    PaintWindow(painter, size, look);
    PaintPanel(painter, QRectF(17, 30, 376, 282));
    PaintGroove(painter, QPointF(24, 336), QPointF(386, 336));
    return image;
}

// Network neighbourhood, 330 × 190: close spot (303,9)-(319,24); a panel for
// the two choices (12,38)-(318,132).
QImage NeighbourhoodBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(304, 9, 15, 15),
                  [](QPainter& p) { PaintPanel(p, QRectF(12, 38, 306, 94)); });
}

// Custom rule list, 466 × 330: close spot (437,9)-(453,24); a panel under the
// list (10,36)-(456,276).
QImage CustomRulesBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(438, 9, 15, 15),
                  [](QPainter& p) { PaintPanel(p, QRectF(10, 36, 446, 240)); });
}

// Add Rule, 464 × 392: close spot (435,9)-(451,24); a panel under the fields
// (10,36)-(454,340).
QImage AddRuleBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(436, 9, 15, 15),
                  [](QPainter& p) { PaintPanel(p, QRectF(10, 36, 444, 304)); });
}

// Alert settings, 384 × 232: close spot (356,10)-(372,25); a panel for the
// level slider, its description and the alert check box (12,38)-(372,176).
QImage AlertSettingsBackground(const QSize& size) {
    return Window(size, 29, QRect(), QRect(357, 10, 15, 15),
                  [](QPainter& p) { PaintPanel(p, QRectF(12, 38, 360, 138)); });
}

template <bool kOn>
QImage Logo(const QSize& size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    const qreal h = size.height() - 1.0;
    PaintLogo(painter, QRectF((size.width() - h * 0.86) / 2, 0.5, h * 0.86, h), kOn);
    return image;
}

template <Glyph kGlyph, bool kHover>
QImage Icon(const QSize& size) {
    return PaintIcon(kGlyph, size, kHover);
}

QImage HandCursor(const QSize& size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    const QPoint spot = PaintHandCursor(painter, size);
    painter.end();
    image.setText(QStringLiteral("HotSpot"), QStringLiteral("%1,%2").arg(spot.x()).arg(spot.y()));
    return image;
}

constexpr QSize kButtonIcon{24, 24};
constexpr QSize kAnswerIcon{20, 20};
constexpr QSize kCursor{32, 32};
constexpr QSize kPageIcon{40, 40};

const ImageEntry kTable[] = {
    {id::kProgramIcon, {48, 48}, Logo<true>},
    {id::kMainBackground, {550, 330}, MainBackground},
    {id::kFirewallIcon, kButtonIcon, Icon<Glyph::Wall, false>},
    {id::kFirewallHoverIcon, kButtonIcon, Icon<Glyph::Wall, true>},
    {id::kIntrusionIcon, kButtonIcon, Icon<Glyph::Eye, false>},
    {id::kIntrusionHoverIcon, kButtonIcon, Icon<Glyph::Eye, true>},
    {id::kPopupIcon, kButtonIcon, Icon<Glyph::PopupWindow, false>},
    {id::kPopupHoverIcon, kButtonIcon, Icon<Glyph::PopupWindow, true>},
    {id::kProgramControlIcon, kButtonIcon, Icon<Glyph::ProgramList, false>},
    {id::kProgramControlHoverIcon, kButtonIcon, Icon<Glyph::ProgramList, true>},
    {id::kStopAllIcon, kButtonIcon, Icon<Glyph::Stop, false>},
    {id::kStopAllHoverIcon, kButtonIcon, Icon<Glyph::Stop, true>},
    {id::kResumeAllIcon, kButtonIcon, Icon<Glyph::Play, false>},
    {id::kResumeAllHoverIcon, kButtonIcon, Icon<Glyph::Play, true>},
    {id::kLogsIcon, kButtonIcon, Icon<Glyph::Document, false>},
    {id::kLogsHoverIcon, kButtonIcon, Icon<Glyph::Document, true>},
    {id::kOptionsIcon, kButtonIcon, Icon<Glyph::Sliders, false>},
    {id::kOptionsHoverIcon, kButtonIcon, Icon<Glyph::Sliders, true>},
    {id::kHelpIcon, kButtonIcon, Icon<Glyph::Question, false>},
    {id::kHelpHoverIcon, kButtonIcon, Icon<Glyph::Question, true>},
    {id::kIndicatorsClosedIcon, kButtonIcon, Icon<Glyph::ChartOpen, true>},
    {id::kIndicatorsOpenIcon, kButtonIcon, Icon<Glyph::ChartClose, true>},
    {id::kAboutBackground, {360, 200}, AboutBackground},
    {id::kTrayOffIcon, {32, 32}, Logo<false>},
    {id::kTrayOnIcon, {32, 32}, Logo<true>},
    {id::kPromptBackground, {400, 276}, PromptBackground},
    {id::kAllowIcon, kAnswerIcon, Icon<Glyph::Check, false>},
    {id::kAllowHoverIcon, kAnswerIcon, Icon<Glyph::Check, true>},
    {id::kDenyIcon, kAnswerIcon, Icon<Glyph::Cross, false>},
    {id::kDenyHoverIcon, kAnswerIcon, Icon<Glyph::Cross, true>},
    {id::kCheckBoxIcon, {18, 18}, Icon<Glyph::Box, false>},
    {id::kCheckBoxCheckedIcon, {18, 18}, Icon<Glyph::CheckedBox, true>},
    {id::kHandCursor, kCursor, HandCursor},
    {id::kLogBackground, {747, 458}, LogBackground},
    {id::kLogArrowIcon, {8, 8}, ArrowIcon},
    {id::kPControlBackground, {411, 379}, PControlBackground},
    {id::kPControlArrowIcon, {8, 8}, ArrowIcon},
    {id::kProgramSmallIcon, {16, 16}, Icon<Glyph::PopupWindow, true>},
    {id::kNeighbourhoodBackground, {330, 190}, NeighbourhoodBackground},
    {id::kCustomRulesBackground, {466, 330}, CustomRulesBackground},
    {id::kAddRuleBackground, {464, 392}, AddRuleBackground},
    {id::kAlertSettingsBackground, {384, 232}, AlertSettingsBackground},
    {id::kRamMeterBackground, {437, 351}, RamMeterBackground},
    {id::kTrafficMeterBackground, {557, 309}, TrafficMeterBackground},
    {id::kCpuMeterBackground, {437, 310}, CpuMeterBackground},
    {1006, kCursor, HandCursor},  // log viewer
    {2004, kCursor, HandCursor},  // program control
    {5004, kCursor, HandCursor},  // pop-up list
    {id::kPopUpListBackground, {374, 366}, PopUpListBackground},
    {id::kAddPopUpBackground, {374, 283}, AddPopUpBackground},
    {15032, kCursor, HandCursor},  // options
    {id::kOptionsBackground, {522, 335}, OptionsBackground},
    {id::kOptionsPageBackground, {380, 252}, OptionsPageBackground},
    {id::kOptionsGeneralHoverIcon, kPageIcon, Icon<Glyph::Sliders, true>},
    {id::kOptionsGeneralIcon, kPageIcon, Icon<Glyph::Sliders, false>},
    {id::kOptionsSecurityHoverIcon, kPageIcon, Icon<Glyph::Eye, true>},
    {id::kOptionsSecurityIcon, kPageIcon, Icon<Glyph::Eye, false>},
    {id::kOptionsNetworkHoverIcon, kPageIcon, Icon<Glyph::ChartOpen, true>},
    {id::kOptionsNetworkIcon, kPageIcon, Icon<Glyph::ChartOpen, false>},
    {id::kOptionsUpdatesHoverIcon, kPageIcon, Icon<Glyph::Play, true>},
    {id::kOptionsUpdatesIcon, kPageIcon, Icon<Glyph::Play, false>},
};

}  // namespace

std::span<const ImageEntry> ImageTable() {
    return kTable;
}

}  // namespace cv::skin_paint
