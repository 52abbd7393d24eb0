#include "popups/desktop_windows.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cv::popups {

namespace {

// xcb allocates replies with malloc, so they must go back through free; the default deleter of
// unique_ptr would use delete.
template <typename T>
struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// Waits for the server's answer. The 0 asks the server to create the atom if it does not exist
// yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t InternAtom(xcb_connection_t* conn, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Accepts only 8-bit data; a property that is not set comes back with format 0 and gives an empty
// string. The value has no terminating zero, so the string is built from its length.
std::string PropertyText(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    int length = xcb_get_property_value_length(reply);
    if (length <= 0)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<size_t>(length));
}

}  // namespace

std::unique_ptr<XDesktop> XDesktop::Connect(const char* display) {
    int screen = 0;
    xcb_connection_t* conn = nullptr;
    {
        // libXau, asked by xcb_connect for the authority file's name, keeps
        // it in a static buffer: the blockers' threads connect one at a time.
        static std::mutex connecting;
        std::lock_guard lock(connecting);
        conn = xcb_connect(display, &screen);
    }
    // A failed xcb_connect still hands back a connection object carrying the error, and that
    // object has to be released with xcb_disconnect too.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on the destructor owns
    // the connection and closes it if Init fails.
    std::unique_ptr<XDesktop> desktop(new XDesktop(conn, screen));
    if (!desktop->Init())
        return nullptr;
    return desktop;
}

XDesktop::XDesktop(xcb_connection_t* conn, int screen) : conn_(conn), screen_number_(screen) {}

XDesktop::~XDesktop() {
    // The EWMH data is wiped only if Init got as far as filling it, and before the connection goes
    // away.
    if (ewmh_ready_)
        xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(conn_);
}

bool XDesktop::Init() {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // Steps to the screen named by the display string: for ":0.1" the number is 1, so the iterator
    // moves once. If the screens run out first, rem is 0 and Init fails.
    for (int i = 0; it.rem && i < screen_number_; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    root_ = it.data->root;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(conn_, &ewmh_);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr))
        return false;
    ewmh_ready_ = true;
    wm_protocols_ = InternAtom(conn_, "WM_PROTOCOLS");
    wm_delete_window_ = InternAtom(conn_, "WM_DELETE_WINDOW");
    return true;
}

// Prefers the window manager's client list, even when it is empty. The root's children are looked
// at only when that property cannot be read.
std::vector<xcb_window_t> XDesktop::TopLevelWindows(bool* from_client_list) {
    std::vector<xcb_window_t> out;
    if (from_client_list)
        *from_client_list = false;
    xcb_ewmh_get_windows_reply_t clients;
    if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_number_),
                                       &clients, nullptr)) {
        // Copied out first, because the wipe below frees the reply that the array points into.
        out.assign(clients.windows, clients.windows + clients.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&clients);
        if (from_client_list)
            *from_client_list = true;
        return out;
    }
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(static_cast<size_t>(count));
    // All requests are sent before the first reply is read, so the wait is about one round trip
    // rather than one per child.
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(conn_, children[i]));
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(conn_, cookies[static_cast<size_t>(i)], nullptr));
        // A child destroyed in the meantime gives a null reply and is skipped. Override-redirect
        // windows are typically menus and tooltips, which window managers leave alone.
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect)
            out.push_back(children[i]);
    }
    return out;
}

std::vector<DesktopWindow> XDesktop::Describe(const std::vector<xcb_window_t>& windows) {
    struct Pending {
        xcb_get_property_cookie_t net_name, name, pid;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (xcb_window_t w : windows) {
        pending.push_back(
            {xcb_get_property(conn_, 0, w, ewmh_._NET_WM_NAME, ewmh_.UTF8_STRING, 0, 1024),
             xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
             xcb_get_property(conn_, 0, w, ewmh_._NET_WM_PID, XCB_ATOM_CARDINAL, 0, 1)});
    }
    std::vector<DesktopWindow> out;
    out.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        DesktopWindow d;
        d.id = windows[i];
        Reply<xcb_get_property_reply_t> net(
            xcb_get_property_reply(conn_, pending[i].net_name, nullptr));
        Reply<xcb_get_property_reply_t> name(
            xcb_get_property_reply(conn_, pending[i].name, nullptr));
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(conn_, pending[i].pid, nullptr));
        d.title = PropertyText(net.get());
        if (d.title.empty())
            d.title = PropertyText(name.get());
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            std::memcpy(&d.pid, xcb_get_property_value(pid.get()), 4);
        out.push_back(std::move(d));
    }
    return out;
}

// Looks for _NET_CLOSE_WINDOW in the list of supported hints on the root window. An unreadable
// list counts as no support, which sends RequestClose to the window itself.
bool XDesktop::WmSupportsClose() {
    xcb_ewmh_get_atoms_reply_t supported;
    if (!xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screen_number_),
                                      &supported, nullptr))
        return false;
    bool found = false;
    for (uint32_t i = 0; i < supported.atoms_len; ++i)
        found = found || supported.atoms[i] == ewmh_._NET_CLOSE_WINDOW;
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return found;
}

// True means a request was sent, not that the window closed: the application may ask the user or
// ignore it.
bool XDesktop::RequestClose(xcb_window_t window) {
    // A window manager closes as its close box does.
    if (WmSupportsClose()) {
        xcb_ewmh_request_close_window(&ewmh_, screen_number_, window, XCB_CURRENT_TIME,
                                      XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
        xcb_flush(conn_);
        return true;
    }
    // Without one, the window's own delete request, when it takes one.
    Reply<xcb_get_property_reply_t> protocols(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, wm_protocols_, XCB_ATOM_ATOM, 0, 64), nullptr));
    bool takes_delete = false;
    if (protocols && protocols->format == 32) {
        auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
        // The length is in bytes and each atom takes 4, so 8 bytes are two atoms. The request
        // above fetches at most 64 atoms.
        int n = xcb_get_property_value_length(protocols.get()) / 4;
        for (int i = 0; i < n; ++i)
            takes_delete = takes_delete || atoms[i] == wm_delete_window_;
    }
    if (!takes_delete)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = wm_protocols_;
    event.data.data32[0] = wm_delete_window_;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is where a delete request belongs.
    xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // No reply is awaited here, so without the flush the event could stay in xcb's output buffer.
    xcb_flush(conn_);
    return true;
}

// The window is input-only, 1 by 1 and not mapped, so it has nothing to draw. The id is generated
// on the client side, so it can be returned without waiting for the server.
xcb_window_t XDesktop::CreateHiddenWindow(const std::string& title) {
    xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    xcb_flush(conn_);
    return w;
}

std::optional<std::vector<DesktopWindow>> ListDesktopWindows() {
    std::unique_ptr<XDesktop> desktop = XDesktop::Connect();
    if (!desktop)
        return std::nullopt;
    // The result holds copies, so it stays valid after the connection closes on return.
    return desktop->Describe(desktop->TopLevelWindows());
}

}  // namespace cv::popups
