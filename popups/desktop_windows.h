// The desktop's top-level windows through xcb and its EWMH helper: the
// window manager's client list (or, with no window manager, the shown
// children of the root window), their titles and owners, and the polite
// close request a click on a window's close box makes.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::popups {

struct DesktopWindow {
    xcb_window_t id = 0;
    std::string title;  // _NET_WM_NAME, else WM_NAME; may be empty
    uint32_t pid = 0;   // _NET_WM_PID; 0 when the window does not say
};

class XDesktop {
  public:
    // The display of DISPLAY (or `display`); null when there is none.
    static std::unique_ptr<XDesktop> Connect(const char* display = nullptr);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t root() const { return root_; }
    int Fd() const { return xcb_get_file_descriptor(conn_); }
    // Atoms the watcher tells events by.
    xcb_atom_t ClientListAtom() const { return ewmh_._NET_CLIENT_LIST; }
    xcb_atom_t NetNameAtom() const { return ewmh_._NET_WM_NAME; }

    // Top-level windows: the client list when a window manager keeps one,
    // else the root's mapped children that are not override-redirect
    // (from_client_list tells which).
    std::vector<xcb_window_t> TopLevelWindows(bool* from_client_list = nullptr);
    // Titles and owners of many windows, asked in one round trip.
    std::vector<DesktopWindow> Describe(const std::vector<xcb_window_t>& windows);
    // The window manager's close request (_NET_CLOSE_WINDOW) when it takes
    // one, else the window's own (WM_DELETE_WINDOW) when it takes that;
    // false when neither can be asked.
    bool RequestClose(xcb_window_t window);
    // Creates an unmapped window of this connection (never shown) named
    // `title`.
    xcb_window_t CreateHiddenWindow(const std::string& title);
    void Flush() { xcb_flush(conn_); }

  private:
    XDesktop(xcb_connection_t* conn, int screen);
    bool Init();
    bool WmSupportsClose();

    xcb_connection_t* conn_;
    int screen_number_;
    xcb_window_t root_ = 0;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmh_ready_ = false;
    xcb_atom_t wm_protocols_ = XCB_ATOM_NONE;
    xcb_atom_t wm_delete_window_ = XCB_ATOM_NONE;
};

// The titles of the shown top-level windows; nullopt without a display.
std::optional<std::vector<DesktopWindow>> ListDesktopWindows();

}  // namespace cv::popups
