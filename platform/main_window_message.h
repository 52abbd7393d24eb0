// Messages posted to the program's main window. Posting is thread-safe and never
// blocks: a receiver must only queue the message (the GUI posts a Qt event).
// Without a receiver the message is dropped, as a post to no window is.
#pragma once

#include <cstdint>
#include <functional>

namespace cv {

using MainWindowReceiver = std::function<void(unsigned msg, uintptr_t wparam, intptr_t lparam)>;

void PostMainWindowMessage(unsigned msg, uintptr_t wparam, intptr_t lparam);

// Registers the receiver for this process (an empty function removes it).
void SetMainWindowReceiver(MainWindowReceiver receiver);

}  // namespace cv
