// Window messages as Qt events. A posted message (PostMainWindowMessage from
// any thread) reaches the main window as a WindowMessageEvent; a registered
// message broadcast to every top-level window (CV_DESTROY_NOTIFY,
// CvTaskbarCreated) as a RegisteredMessageEvent.
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>

class QObject;

namespace cv::shell {

inline constexpr const char* kDestroyNotifyMessage = "CV_DESTROY_NOTIFY";
inline constexpr const char* kTaskbarCreatedMessage = "CvTaskbarCreated";

class WindowMessageEvent : public QEvent {
  public:
    static QEvent::Type Kind();
    WindowMessageEvent(unsigned msg, uintptr_t wparam, intptr_t lparam)
        : QEvent(Kind()), msg(msg), wparam(wparam), lparam(lparam) {}
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
};

class RegisteredMessageEvent : public QEvent {
  public:
    static QEvent::Type Kind();
    RegisteredMessageEvent(QString name, uintptr_t wparam, intptr_t lparam)
        : QEvent(Kind()), name(std::move(name)), wparam(wparam), lparam(lparam) {}
    QString name;
    uintptr_t wparam;
    intptr_t lparam;
};

// Makes target the receiver of PostMainWindowMessage; null removes it.
void RouteMainWindowMessages(QObject* target);

// Posts the registered message to every top-level window of this process
// and sends its name as one datagram to each socket in the session object
// directory's windows/ folder (other programs of the system listen there).
void BroadcastRegisteredMessage(const char* name, uintptr_t wparam = 0, intptr_t lparam = 0);

}  // namespace cv::shell
