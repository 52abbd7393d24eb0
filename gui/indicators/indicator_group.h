// The three indicator panels as the main window drives them: made hidden
// when it starts, the memory panel slides out first, then the traffic panel
// below the main window and the CPU panel below the memory panel; closing
// runs the other way. Each slide's end reaches the main window as
// WM_INDICATOR_DONE (the memory panel's opening, with its window; the
// traffic panel's closing, with 0); the CPU panel's goes to the memory
// panel, which ignores it.
#pragma once

#include <memory>

#include "core/shell/companion_windows.h"
#include "gui/indicators/cpu_meter.h"
#include "gui/indicators/ram_meter.h"
#include "gui/indicators/zedivir_aduzi.h"
#include "options/program_profile.h"

namespace cv::indicators {

struct IndicatorServices {
    ProgramProfile profile = ProgramProfile::CurrentUser();
    TrafficMeterServices traffic;
    RAMMeter::Source memory = [] { return ReadMemoryStatus(); };
    std::function<ProcessorSamplers()> processors = [] { return ProcessorSamplers(); };
};

class IndicatorGroup : public shell::IndicatorPanels {
  public:
    IndicatorGroup(QWidget* main_window, IndicatorServices services);
    ~IndicatorGroup() override;

    int CheckAdapter() override;
    void OpenMemoryPanel() override;
    void OpenTrafficAndCpu(uintptr_t memory_panel) override;
    void CloseTrafficAndCpu() override;
    void CloseMemoryPanel() override;
    void ShowPanels(bool shown) override;

    RAMMeter& memory() { return *memory_; }
    ZedivirAduzi& traffic() { return *traffic_; }
    CPUMeter& cpu() { return *cpu_; }

  private:
    QWidget* main_window_;
    ProgramProfile profile_;
    std::unique_ptr<RAMMeter> memory_;
    std::unique_ptr<ZedivirAduzi> traffic_;
    std::unique_ptr<CPUMeter> cpu_;
};

}  // namespace cv::indicators
