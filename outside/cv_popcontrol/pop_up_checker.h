// PopUpChecker, the pop-up blocker of libCv_PopControl.so. Run on a thread
// of its own: Create makes its dialog 2000 (a window of its own on the X
// display, never shown), StartPopUpBlock reads PopUps.dat and starts watching
// the desktop's top-level windows; the thread's message loop waits on
// WaitHandle() and calls OnEvents() when it is ready. Every window whose
// title contains an entry is asked to close, as its close box would, once,
// and logged; windows of this process and the main window are never
// touched. Without an X display StartPopUpBlock posts error report 25.
#pragma once

#include <memory>
#include <string>

#define CV_POPCONTROL_EXPORT __attribute__((visibility("default")))

namespace cv {

namespace popcontrol {
class PopUpBlocker;
}

class CV_POPCONTROL_EXPORT PopUpChecker {
  public:
    static constexpr int kDialogId = 2000;
    static constexpr int kHide = 0;

    explicit PopUpChecker(void* pParent = nullptr);
    virtual ~PopUpChecker();
    PopUpChecker(const PopUpChecker&) = delete;
    PopUpChecker& operator=(const PopUpChecker&) = delete;

    // The dialog resource 2000 only; false without an X display.
    bool Create(int resourceId, void* pParent = nullptr);
    // The dialog is never shown; hiding it is all there is.
    void ShowWindow(int command);
    // mainTitle: the program's main window title, a window never closed.
    void StartPopUpBlock(const char* mainTitle);
    void StopPopUpBlock();

    // The descriptor the thread's loop waits on while blocking (-1 when not).
    int WaitHandle() const;
    // Handles what the display sent.
    void OnEvents();

    // Where PopUps.dat and its lock are (the install folder of this program
    // and the session object directory unless set before the start).
    void SetInstallFolder(std::string folder);
    void SetLockFolder(std::string folder);
    // Windows asked to close since the start.
    size_t ClosedCount() const;
    // The number of entries matched against.
    size_t EntryCount() const;

  private:
    std::unique_ptr<popcontrol::PopUpBlocker> blocker_;
};

}  // namespace cv
