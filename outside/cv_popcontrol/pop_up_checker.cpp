/*
 * Forwards the checker's calls to the PopUpBlocker it owns, which holds all the state. The folders
 * must be set before StartPopUpBlock, since the start reads the entries file; after it the
 * caller's loop waits on WaitHandle and calls OnEvents.
 */
#include "outside/cv_popcontrol/pop_up_checker.h"

#include "outside/cv_popcontrol/popup_blocker.h"

namespace cv {

PopUpChecker::PopUpChecker(void*) : blocker_(std::make_unique<popcontrol::PopUpBlocker>()) {}

PopUpChecker::~PopUpChecker() {
    blocker_->Stop();
}

bool PopUpChecker::Create(int resourceId, void*) {
    // The id is tested first, so any other id returns false without opening the display.
    return resourceId == kDialogId && blocker_->Connect();
}

void PopUpChecker::ShowWindow(int) {}

void PopUpChecker::StartPopUpBlock(const char* mainTitle) {
    blocker_->Start(mainTitle ? mainTitle : "");
}

void PopUpChecker::StopPopUpBlock() {
    blocker_->Stop();
}

int PopUpChecker::WaitHandle() const {
    return blocker_->Fd();
}

void PopUpChecker::OnEvents() {
    blocker_->HandleEvents();
}

void PopUpChecker::SetInstallFolder(std::string folder) {
    blocker_->SetInstallFolder(std::move(folder));
}

void PopUpChecker::SetLockFolder(std::string folder) {
    blocker_->SetLockFolder(std::move(folder));
}

size_t PopUpChecker::ClosedCount() const {
    return blocker_->closed_count();
}

size_t PopUpChecker::EntryCount() const {
    return blocker_->entry_count();
}

}  // namespace cv
