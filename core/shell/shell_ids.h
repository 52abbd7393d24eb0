// Control ids, commands and window messages of the main window and the tray
// icon. Every control's objectName is its id.
#pragma once

#include <cstdint>

namespace cv::shell {

// Controls of the main window (dialog 102).
enum ControlId : int {
    kIdFirewallCategory = 1000,
    kIdIntrusionCategory = 1002,
    kIdProgramCategory = 1005,
    kIdPopupCategory = 1007,
    kIdLogs = 1015,
    kIdFirewallSwitch = 1017,
    kIdHelp = 1018,
    kIdStopAll = 1020,
    kIdOptions = 1021,
    kIdIndicators = 1023,
    kIdNeighbourhood = 1024,
    kIdCustomControl = 1025,
    kIdCustomPrograms = 1028,
    kIdIntrusionSwitch = 1029,
    kIdLocalPorts = 1031,
    kIdCustomAlerts = 1033,
    kIdPopupSwitch = 1035,
    kIdCustomPopups = 1040,
    kIdStatusText = 1095,
};

// Resources.
inline constexpr int kMainDialog = 102;
inline constexpr int kAboutDialog = 100;
inline constexpr int kAboutText = 1097;
inline constexpr int kProgramIcon = 128;
inline constexpr int kBackgroundBitmap = 142;
inline constexpr int kTrayMenu = 161;  // also the tray icon's id
inline constexpr int kIconFirewallOff = 178;
inline constexpr int kIconFirewallOn = 180;
inline constexpr int kIconIndicatorsClosed = 214;
inline constexpr int kIconIndicatorsOpen = 215;

// Commands of the tray menu and the caption strip's menu.
inline constexpr int kCmdAlwaysOnTop = 272;
inline constexpr int kCmdExit = 32780;
inline constexpr int kCmdShow = 32781;
inline constexpr int kCmdRunInTray = 32782;
inline constexpr int kCmdOptions = 32783;
inline constexpr int kCmdAbout = 32784;
inline constexpr int kCmdHelpFinder = 57670;

// Window messages.
inline constexpr unsigned kWmIndicatorDone = 0x40A;
inline constexpr unsigned kWmIpsFinished = 0x464;
inline constexpr unsigned kWmSetTopmost = 0x48C;
inline constexpr unsigned kWmTrayNotify = 0x800A;

inline constexpr int kTimerId = 1;
inline constexpr int kTimerIntervalMs = 1000;

inline constexpr const char* kWindowTitle = "Corvane Personal Firewall";
inline constexpr const char* kAppName = "Corvane";
inline constexpr const char* kStopAllText = "Stop All";
inline constexpr const char* kResumeAllText = "Resume All";

}  // namespace cv::shell
