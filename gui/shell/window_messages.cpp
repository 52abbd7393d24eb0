/*
 * Carries window messages from any thread to one chosen QObject as Qt events, and spreads
 * registered messages by name. A posted message travels from the posting thread through the
 * router's event queue to the GUI thread, where it is sent on synchronously.
 * RouteMainWindowMessages must run first: it sets the target and installs the callback that fills
 * that queue. A broadcast bypasses the router, queueing one event per top-level widget before
 * writing the bare name to the session's sockets.
 */
#include "gui/shell/window_messages.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <cstring>

#include "platform/main_window_message.h"
#include "platform/object_dirs.h"
#include "platform/unique_fd.h"

namespace cv::shell {

namespace {

// Lives as long as the application: workers post to it, never to a window
// that may be gone; it hands each message on to the current target on the
// GUI thread.
class MessageRouter : public QObject {
  public:
    explicit MessageRouter(QObject* parent) : QObject(parent) {}
    QPointer<QObject> target;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != WindowMessageEvent::Kind())
            return QObject::event(e);
        // The QPointer turns null when the target is destroyed, so messages still queued then are
        // swallowed.
        if (target) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            // sendEvent returns after delivery, so a stack copy is enough; Qt still owns and
            // deletes the queued original.
            WindowMessageEvent copy(m->msg, m->wparam, m->lparam);
            QCoreApplication::sendEvent(target, &copy);
        }
        return true;
    }
};

MessageRouter* Router() {
    static QPointer<MessageRouter> router;
    if (!router)
        router = new MessageRouter(QCoreApplication::instance());
    return router;
}

void SendToWindowsFolder(const char* name) {
    std::string dir = JoinPath(SessionObjectDir(), "windows");
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // Non-blocking, so a listener with a full queue loses the datagram instead of stalling the
    // broadcast.
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    while (dirent* entry = ::readdir(d)) {
        if (!fd || entry->d_name[0] == '.')
            continue;
        std::string path = JoinPath(dir, entry->d_name);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating NUL must fit too, so a path exactly as long as sun_path is skipped.
        if (path.size() >= sizeof addr.sun_path)
            continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Nobody listening there (a stale socket) is no failure of ours.
        (void)::sendto(fd.get(), name, std::strlen(name), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::closedir(d);
}

}  // namespace

QEvent::Type WindowMessageEvent::Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

QEvent::Type RegisteredMessageEvent::Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

void RouteMainWindowMessages(QObject* target) {
    MessageRouter* router = Router();
    router->target = target;
    if (!target) {
        SetMainWindowReceiver({});
        return;
    }
    SetMainWindowReceiver([router](unsigned msg, uintptr_t wparam, intptr_t lparam) {
        // postEvent is thread-safe; the router outlives every window.
        QCoreApplication::postEvent(router, new WindowMessageEvent(msg, wparam, lparam));
    });
}

void BroadcastRegisteredMessage(const char* name, uintptr_t wparam, intptr_t lparam) {
    for (QWidget* w : QApplication::topLevelWidgets())
        QCoreApplication::postEvent(w, new RegisteredMessageEvent(name, wparam, lparam));
    SendToWindowsFolder(name);
}

}  // namespace cv::shell
