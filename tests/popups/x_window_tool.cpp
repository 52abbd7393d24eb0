// cv_x_windows: top-level windows on the X display for the blocker's tests.
// Reads commands from standard input, answers on standard output:
//   map TITLE   -> "mapped ID" once the window is on show (ID in decimal)
//   title ID T  -> "titled ID": the window's title becomes T
// A window asked to close (WM_DELETE_WINDOW) is destroyed and reported as
// "closed TITLE". End of input ends the program.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Costs a round trip to the server. The 0 for only_if_exists makes the server create a name it
// does not know yet; a failed request gives atom 0.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

}  // namespace

int main() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    // xcb_connect() does not return null on failure, so the error has to be asked for.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cv_x_windows: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = Atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t net_name = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    const xcb_atom_t net_pid = Atom(c, "_NET_WM_PID");
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // Windows still alive, with the title to report when they close.
    std::map<xcb_window_t, std::string> open;
    std::string input;

    // Events read while a reply was awaited wait in xcb's queue, unseen by
    // poll(): drained before every wait.
    auto drain = [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client, as close requests are; without the
            // mask they would not compare equal.
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                auto it = open.find(m->window);
                // A repeated request for a window already erased finds no entry, so a window is
                // reported closed once.
                if (m->type == protocols && m->data.data32[0] == delete_window &&
                    it != open.end()) {
                    std::printf("closed %s\n", it->second.c_str());
                    xcb_destroy_window(c, m->window);
                    open.erase(it);
                }
            }
            std::free(e);
        }
        // Output to a pipe is buffered, so without this the reader would wait for a line already
        // printed. xcb_flush() likewise sends the queued destroy requests before poll() sleeps.
        std::fflush(stdout);
        xcb_flush(c);
    };
    for (;;) {
        drain();
        pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        drain();
        if (xcb_connection_has_error(c))
            return 1;
        // A closed pipe may show only POLLHUP; it is let through so that read() returns 0 and ends
        // the program.
        if (!(fds[0].revents & (POLLIN | POLLHUP))) {
            std::fflush(stdout);
            continue;
        }
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0)
            return 0;
        input.append(buf, static_cast<size_t>(n));
        // One read may bring several commands or part of one. From "map A\nmap B" the first is
        // carried out and "map B" stays in input until its line feed arrives.
        for (size_t lf; (lf = input.find('\n')) != std::string::npos; input.erase(0, lf + 1)) {
            std::string line = input.substr(0, lf);
            if (line.rfind("title ", 0) == 0) {
                // In "title 42 Free ADS" the id starts at 6 and the space is found at 8, giving 42
                // and "Free ADS". Without a second space the title becomes empty.
                size_t space = line.find(' ', 6);
                const auto w =
                    static_cast<xcb_window_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
                const std::string title = space == std::string::npos ? "" : line.substr(space + 1);
                const auto len = static_cast<uint32_t>(title.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                    8, len, title.data());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_name, utf8, 8, len,
                                    title.data());
                // The server handles requests in order, so this reply shows that the new title is
                // in place before "titled" is printed.
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                // The check keeps an unknown id from being added to open by the index operator.
                if (open.count(w))
                    open[w] = title;
                std::printf("titled %u\n", w);
            } else if (line.rfind("map ", 0) == 0) {
                const std::string title = line.substr(4);
                xcb_window_t w = xcb_generate_id(c);
                xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
                const auto len = static_cast<uint32_t>(title.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                    8, len, title.data());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_name, utf8, 8, len,
                                    title.data());
                // Announces that the window accepts a close request as a message.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1,
                                    &delete_window);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_pid, XCB_ATOM_CARDINAL, 32, 1,
                                    &pid);
                xcb_map_window(c, w);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                // Close requests that came in during the round trip still wait in xcb's queue;
                // they are looked at in the next drain, when the window is already entered here.
                open[w] = title;
                std::printf("mapped %u\n", w);
            }
        }
        std::fflush(stdout);
    }
}
