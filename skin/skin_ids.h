// Resource ids of the skin's images (":/skin/ID.png"). Bitmaps are window
// backgrounds, icons are button and tray images, cursors carry their hot spot.
// The drawer that makes each image is listed in skin/painter/image_table.cpp;
// docs/skin.md gives every size and the areas each background leaves free.
#pragma once

namespace cv::skin_id {

// Program icon (large and small), the About box's picture.
inline constexpr int kProgramIcon = 128;

// Main window (dialog 102): background and the buttons' icons, normal / hover.
inline constexpr int kMainBackground = 142;
inline constexpr int kFirewallIcon = 143;
inline constexpr int kFirewallHoverIcon = 144;
inline constexpr int kIntrusionIcon = 145;
inline constexpr int kIntrusionHoverIcon = 146;
inline constexpr int kPopupIcon = 147;
inline constexpr int kPopupHoverIcon = 148;
inline constexpr int kProgramControlIcon = 149;
inline constexpr int kProgramControlHoverIcon = 150;
inline constexpr int kStopAllIcon = 151;
inline constexpr int kStopAllHoverIcon = 152;
inline constexpr int kResumeAllIcon = 153;
inline constexpr int kResumeAllHoverIcon = 154;
inline constexpr int kLogsIcon = 155;
inline constexpr int kLogsHoverIcon = 156;
inline constexpr int kOptionsIcon = 157;
inline constexpr int kOptionsHoverIcon = 158;
inline constexpr int kHelpIcon = 159;
inline constexpr int kHelpHoverIcon = 160;
inline constexpr int kIndicatorsClosedIcon = 214;  // indicators closed: "open" arrow
inline constexpr int kIndicatorsOpenIcon = 215;    // indicators out: "close" arrow

// About box (dialog 100).
inline constexpr int kAboutBackground = 136;

// Tray icon: firewall off / on.
inline constexpr int kTrayOffIcon = 178;
inline constexpr int kTrayOnIcon = 180;

// Connection prompt (dialog 184): background and the answer buttons' icons.
inline constexpr int kPromptBackground = 186;
inline constexpr int kAllowIcon = 187;
inline constexpr int kAllowHoverIcon = 188;
inline constexpr int kDenyIcon = 189;
inline constexpr int kDenyHoverIcon = 190;

// Check boxes drawn by check-mode buttons: SetIcons(checked, ..., unchecked, ...).
inline constexpr int kCheckBoxIcon = 191;
inline constexpr int kCheckBoxCheckedIcon = 192;

// Log viewer (dialog 1022): background and the menu buttons' arrow.
inline constexpr int kLogBackground = 1005;
inline constexpr int kLogArrowIcon = 1012;

// Program control (dialog 2003): background, the menu buttons' arrow and the
// generic small icon of a program the desktop's icon theme does not know.
inline constexpr int kPControlBackground = 2005;
inline constexpr int kPControlArrowIcon = 2008;
inline constexpr int kProgramSmallIcon = 2009;

// Rule dialogs of the program: the neighbourhood dialog (133), the custom
// rule list (132) and the Add Rule dialog (130).
inline constexpr int kNeighbourhoodBackground = 168;
inline constexpr int kCustomRulesBackground = 169;
inline constexpr int kAddRuleBackground = 170;
// Intrusion-protection alert settings (dialog 134).
inline constexpr int kAlertSettingsBackground = 166;
// Pop-up title list (dialog 5001) and its add dialog (5002).
inline constexpr int kPopUpListBackground = 5005;
inline constexpr int kAddPopUpBackground = 5006;

// Indicator panels: memory (dialog 162), traffic (164), CPU (165).
inline constexpr int kRamMeterBackground = 216;
inline constexpr int kTrafficMeterBackground = 217;
inline constexpr int kCpuMeterBackground = 218;
// Options window (dialog 15011): background, the pages' background and the
// page buttons' icons, hover / normal.
inline constexpr int kOptionsBackground = 15030;
inline constexpr int kOptionsPageBackground = 15031;
inline constexpr int kOptionsGeneralHoverIcon = 15038;
inline constexpr int kOptionsGeneralIcon = 15007;
inline constexpr int kOptionsSecurityHoverIcon = 15039;
inline constexpr int kOptionsSecurityIcon = 15010;
inline constexpr int kOptionsNetworkHoverIcon = 15045;
inline constexpr int kOptionsNetworkIcon = 15009;
inline constexpr int kOptionsUpdatesHoverIcon = 15046;
inline constexpr int kOptionsUpdatesIcon = 15047;

// Hand cursor of the program's windows; the companion libraries' hand cursors
// (1006, 2004, 5004, 15032) are the same image under their own ids.
inline constexpr int kHandCursor = 227;

}  // namespace cv::skin_id
