/*
 * Owns the three panels and turns the main window's requests into slides. The closing flag and, on
 * opening, the anchor are set before StartSlide, which reads both to place an opening CPU panel.
 * Anchors are kept when closing, so a panel slides back behind the window it came from.
 */
#include "gui/indicators/indicator_group.h"

#include "core/shell/shell_ids.h"
#include "platform/main_window_message.h"

namespace cv::indicators {

IndicatorGroup::IndicatorGroup(QWidget* main_window, IndicatorServices services)
    : main_window_(main_window),
      profile_(services.profile),
      memory_(std::make_unique<RAMMeter>(services.memory)),
      traffic_(std::make_unique<ZedivirAduzi>(services.traffic)),
      cpu_(std::make_unique<CPUMeter>(services.processors())) {
    memory_->SetNotify([](CIndicatorPanel& panel) {
        PostMainWindowMessage(shell::kWmIndicatorDone, 0, reinterpret_cast<intptr_t>(&panel));
    });
    traffic_->SetNotify(
        [](CIndicatorPanel&) { PostMainWindowMessage(shell::kWmIndicatorDone, 0, 0); });
    // The CPU panel's notice goes to its anchor, the memory panel: ignored.
}

IndicatorGroup::~IndicatorGroup() {
    // Runs while all three panels still exist. After it the members are destroyed in reverse
    // order, so the memory panel outlives the CPU panel anchored to it.
    traffic_->Close();
}

int IndicatorGroup::CheckAdapter() {
    int code = traffic_->CheckAdapter(profile_.Read(Setting::kAdapter));
    return code == kAdapterUsable ? 0 : code;
}

void IndicatorGroup::OpenMemoryPanel() {
    memory_->SetClosing(false);
    memory_->SetAnchor(main_window_);
    memory_->StartSlide();
}

// The value is only compared, not turned back into a pointer. With any other value the CPU panel
// gets no anchor: its slide then works from an empty box at 0, 0, and ShowPanels hides it.
void IndicatorGroup::OpenTrafficAndCpu(uintptr_t memory_panel) {
    // The window of the message is the memory panel's.
    QWidget* anchor = memory_panel == reinterpret_cast<uintptr_t>(memory_.get())
                          ? static_cast<QWidget*>(memory_.get())
                          : nullptr;
    cpu_->SetAnchor(anchor);
    traffic_->SetAnchor(main_window_);
    traffic_->SetClosing(false);
    cpu_->SetClosing(false);
    traffic_->StartSlide();
    cpu_->StartSlide();
}

void IndicatorGroup::CloseTrafficAndCpu() {
    traffic_->SetClosing(true);
    cpu_->SetClosing(true);
    traffic_->StartSlide();
    cpu_->StartSlide();
}

void IndicatorGroup::CloseMemoryPanel() {
    memory_->SetClosing(true);
    memory_->StartSlide();
}

void IndicatorGroup::ShowPanels(bool shown) {
    for (CIndicatorPanel* p : {static_cast<CIndicatorPanel*>(memory_.get()),
                               static_cast<CIndicatorPanel*>(traffic_.get()),
                               static_cast<CIndicatorPanel*>(cpu_.get())}) {
        if (shown && p->anchor())
            p->SnapToAnchor();
        else
            p->hide();
    }
}

}  // namespace cv::indicators
