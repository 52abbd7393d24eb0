#include "outside/cv_popcontrol/popup_blocker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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

bool ById(const PopUpBlocker::Tracked& t, xcb_window_t id) {
    return t.id < id;
}

}  // namespace

PopUpBlocker::PopUpBlocker() : own_pid_(::getpid()) {}

bool PopUpBlocker::Connect() {
    if (desktop_ && !xcb_connection_has_error(desktop_->connection()))
        return true;
    desktop_ = popups::XDesktop::Connect();
    if (!desktop_)
        return false;
    own_window_ = desktop_->CreateHiddenWindow(PopUpBlocker::kWindowTitle);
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

    running_ = true;
    root_mask_ = XCB_EVENT_MASK_NO_EVENT;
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

void PopUpBlocker::WatchRoot() {
    // The root tells of client list changes and, without a window manager's
    // list, of its children shown and gone; each followed window of its
    // title changes.
    const uint32_t mask = from_client_list_
                              ? XCB_EVENT_MASK_PROPERTY_CHANGE
                              : XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (mask == root_mask_)
        return;
    root_mask_ = mask;
    xcb_change_window_attributes(desktop_->connection(), desktop_->root(), XCB_CW_EVENT_MASK,
                                 &mask);
}

void PopUpBlocker::Rescan() {
    // The root is watched as the list read last needs before this one is
    // read, and as this one needs after.
    WatchRoot();
    std::vector<xcb_window_t> now = desktop_->TopLevelWindows(&from_client_list_);
    WatchRoot();
    // Both lists sorted: the windows gone are dropped and the new ones
    // followed in one walk, without a table built for every change.
    // (A list of one client's windows in mapping order is sorted already.)
    if (!std::is_sorted(now.begin(), now.end()))
        std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    kept_.clear();
    kept_.reserve(now.size());
    std::vector<xcb_window_t> fresh;
    auto old = windows_.begin();
    for (xcb_window_t w : now) {
        while (old != windows_.end() && old->id < w)
            ++old;
        if (old != windows_.end() && old->id == w)
            kept_.push_back(*old);
        else
            fresh.push_back(w);
    }
    windows_.swap(kept_);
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
        auto at = std::lower_bound(windows_.begin(), windows_.end(), d.id, ById);
        if (at == windows_.end() || at->id != d.id)
            windows_.insert(at, Tracked{d.id, false});
        Check(d);
    }
}

PopUpBlocker::Tracked* PopUpBlocker::Find(xcb_window_t id) {
    auto at = std::lower_bound(windows_.begin(), windows_.end(), id, ById);
    return at != windows_.end() && at->id == id ? &*at : nullptr;
}

void PopUpBlocker::Check(const popups::DesktopWindow& window) {
    Tracked* tracked = Find(window.id);
    if (!tracked || tracked->closed)
        return;
    if (window.id == own_window_ || window.pid == static_cast<uint32_t>(own_pid_) ||
        window.title.empty() || window.title == main_title_)
        return;
    if (!matcher_->Matches(window.title) || !desktop_->RequestClose(window.id))
        return;
    tracked->closed = true;
    ++closed_count_;
    LogEvent("Popup Prevention System closed the window \"" + window.title + "\".");
}

void PopUpBlocker::HandleEvents() {
    // The socket is read once; replies read while handling may queue more
    // events, handled until none is left. What comes later wakes the loop.
    for (bool read = true; running_ && HandleQueuedEvents(read); read = false) {
    }
    if (!running_)
        return;
    // A display that went away leaves the descriptor readable for ever.
    if (xcb_connection_has_error(desktop_->connection())) {
        running_ = false;
        windows_.clear();
        return;
    }
    desktop_->Flush();
}

bool PopUpBlocker::HandleQueuedEvents(bool read) {
    xcb_connection_t* conn = desktop_->connection();
    size_t events = 0;
    bool rescan = false;
    std::vector<xcb_window_t> renamed;
    std::vector<xcb_window_t> mapped;
    for (xcb_generic_event_t* raw = read ? xcb_poll_for_event(conn)
                                         : xcb_poll_for_queued_event(conn);
         raw; raw = xcb_poll_for_queued_event(conn)) {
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
                if (!from_client_list_) {
                    auto at = std::lower_bound(windows_.begin(), windows_.end(), e->window, ById);
                    if (at != windows_.end() && at->id == e->window)
                        windows_.erase(at);
                }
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
        if (Find(w))
            known.push_back(w);
    }
    if (!known.empty()) {
        for (const popups::DesktopWindow& d : desktop_->Describe(known))
            Check(d);
    }
    return events > 0;
}

}  // namespace cv::popcontrol
