#include "outside/cv_popcontrol/popup_blocker.h"

#include <unistd.h>

#include <cstdlib>
#include <unordered_set>

#include "platform/install_dir.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "popups/popup_file.h"

namespace cv::popcontrol {

namespace {

template <typename T>
struct FreeEvent {
    void operator()(T* p) const { std::free(p); }
};

}  // namespace

PopUpBlocker::PopUpBlocker() : own_pid_(::getpid()) {}

bool PopUpBlocker::Connect() {
    if (desktop_)
        return true;
    desktop_ = popups::XDesktop::Connect();
    if (!desktop_)
        return false;
    own_window_ = desktop_->CreateHiddenWindow();
    return true;
}

bool PopUpBlocker::Start(std::string main_title) {
    if (running_)
        return true;
    if (!Connect()) {
        PostErrorReport(kErrorPopupBlockNotStarted);
        return false;
    }
    main_title_ = std::move(main_title);
    std::vector<std::string> entries;
    const std::string folder = install_folder_.empty() ? CurrentInstallDir() : install_folder_;
    popups::ReadPopUpFile(popups::PopUpFilePath(folder), lock_folder_, entries);
    matcher_.emplace(entries);

    // The root tells of new windows (no window manager) and of client list
    // changes; each followed window of its title changes.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(desktop_->connection(), desktop_->root(), XCB_CW_EVENT_MASK,
                                 &mask);
    running_ = true;
    Rescan();
    // Events that came in with the replies wait in xcb's queue, where the
    // descriptor does not show them.
    HandleEvents();
    return true;
}

void PopUpBlocker::Stop() {
    if (!running_)
        return;
    running_ = false;
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(desktop_->connection(), desktop_->root(), XCB_CW_EVENT_MASK,
                                 &none);
    desktop_->Flush();
    windows_.clear();
}

void PopUpBlocker::Rescan() {
    std::vector<xcb_window_t> now = desktop_->TopLevelWindows(&from_client_list_);
    std::unordered_set<xcb_window_t> present(now.begin(), now.end());
    for (auto it = windows_.begin(); it != windows_.end();)
        it = present.count(it->first) ? std::next(it) : windows_.erase(it);
    std::vector<xcb_window_t> fresh;
    for (xcb_window_t w : now) {
        if (!windows_.count(w))
            fresh.push_back(w);
    }
    Follow(fresh);
}

void PopUpBlocker::Follow(const std::vector<xcb_window_t>& windows) {
    if (windows.empty())
        return;
    // Title changes are asked for before the titles are read, so none is missed.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (xcb_window_t w : windows) {
        if (w != own_window_)
            xcb_change_window_attributes(desktop_->connection(), w, XCB_CW_EVENT_MASK, &mask);
    }
    for (const popups::DesktopWindow& d : desktop_->Describe(windows)) {
        windows_.emplace(d.id, Tracked{});
        Check(d);
    }
}

void PopUpBlocker::Check(const popups::DesktopWindow& window) {
    auto it = windows_.find(window.id);
    if (it == windows_.end() || it->second.closed)
        return;
    if (window.id == own_window_ || window.pid == static_cast<uint32_t>(own_pid_) ||
        window.title.empty() || window.title == main_title_)
        return;
    if (!matcher_->Matches(window.title) || !desktop_->RequestClose(window.id))
        return;
    it->second.closed = true;
    ++closed_count_;
    LogEvent("Popup Prevention System closed the window \"" + window.title + "\".");
}

void PopUpBlocker::HandleEvents() {
    // Replies read while handling may queue more events; handled until none.
    while (running_ && HandleQueuedEvents()) {
    }
    if (running_)
        desktop_->Flush();
}

bool PopUpBlocker::HandleQueuedEvents() {
    xcb_connection_t* conn = desktop_->connection();
    size_t events = 0;
    bool rescan = false;
    std::vector<xcb_window_t> renamed;
    std::vector<xcb_window_t> mapped;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
        std::unique_ptr<xcb_generic_event_t, FreeEvent<xcb_generic_event_t>> event(raw);
        ++events;
        switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                auto* e = reinterpret_cast<xcb_property_notify_event_t*>(raw);
                if (e->window == desktop_->root()) {
                    rescan = rescan || e->atom == desktop_->ClientListAtom();
                } else if (e->atom == XCB_ATOM_WM_NAME || e->atom == desktop_->NetNameAtom()) {
                    renamed.push_back(e->window);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                auto* e = reinterpret_cast<xcb_map_notify_event_t*>(raw);
                if (!from_client_list_ && !e->override_redirect)
                    mapped.push_back(e->window);
                break;
            }
            case XCB_UNMAP_NOTIFY:
            case XCB_DESTROY_NOTIFY: {
                // Both carry the window at the same place.
                auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(raw);
                if (!from_client_list_)
                    windows_.erase(e->window);
                break;
            }
            default:
                break;
        }
    }
    if (rescan) {
        Rescan();
    } else if (!mapped.empty()) {
        Follow(mapped);
    }
    std::vector<xcb_window_t> known;
    for (xcb_window_t w : renamed) {
        if (windows_.count(w))
            known.push_back(w);
    }
    if (!known.empty()) {
        for (const popups::DesktopWindow& d : desktop_->Describe(known))
            Check(d);
    }
    return events > 0;
}

}  // namespace cv::popcontrol
