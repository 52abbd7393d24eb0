// RAMMeter: the memory panel (dialog 162). Once a second: the free and
// loaded memory as two bars, the memory load as a scrolling graph, the
// physical, virtual and page-file totals. It slides out of the main
// window's right edge.
#pragma once

#include <functional>
#include <optional>

#include "core/indicators/memory_status.h"
#include "gui/indicators/indicator_panel.h"

namespace cv::indicators {

class RAMMeter : public CIndicatorPanel {
    Q_OBJECT
  public:
    using Source = std::function<std::optional<MemoryStatus>()>;
    explicit RAMMeter(Source source = [] { return ReadMemoryStatus(); });

    void SampleTick() override;
    const MeterGraph& graph() const { return graph_; }
    int free_split() const { return free_split_; }
    int load_split() const { return load_split_; }

  protected:
    void FirstPaint() override;
    void PaintMeter(QPainter& painter) override;

  private:
    void Update(int value);

    Source source_;
    MeterGraph graph_{330, 160};
    int previous_ = 0;
    int free_split_;
    int load_split_;
};

}  // namespace cv::indicators
