#include "platform/main_window_message.h"

#include <memory>
#include <mutex>

namespace cv {

namespace {

std::mutex g_mutex;
std::shared_ptr<const MainWindowReceiver> g_receiver;

}  // namespace

void PostMainWindowMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
    std::shared_ptr<const MainWindowReceiver> receiver;
    {
        std::lock_guard lock(g_mutex);
        receiver = g_receiver;
    }
    if (receiver && *receiver)
        (*receiver)(msg, wparam, lparam);
}

void SetMainWindowReceiver(MainWindowReceiver receiver) {
    auto next =
        receiver ? std::make_shared<const MainWindowReceiver>(std::move(receiver)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_receiver = std::move(next);
}

}  // namespace cv
