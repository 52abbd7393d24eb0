// CPUMeter: the processor panel (dialog 165). Once a second: the load of
// all processors (also as a scrolling graph), the idle share and the
// desktop shell's share. It slides out below the memory panel and is the
// only panel that is activated.
#pragma once

#include "core/indicators/processor_sampler.h"
#include "gui/indicators/indicator_panel.h"

namespace cv::indicators {

struct ProcessorSamplers {
    ProcessorSampler total{ProcessorSampler::Kind::kTotalLoad};
    ProcessorSampler idle{ProcessorSampler::Kind::kIdle};
    ProcessorSampler shell;  // the desktop shell
    ProcessorSamplers();
    ProcessorSamplers(ProcessorSampler t, ProcessorSampler i, ProcessorSampler s)
        : total(std::move(t)), idle(std::move(i)), shell(std::move(s)) {}
};

class CPUMeter : public CIndicatorPanel {
    Q_OBJECT
  public:
    explicit CPUMeter(ProcessorSamplers samplers = {});

    void SampleTick() override;
    const MeterGraph& graph() const { return graph_; }

  protected:
    void FirstPaint() override;
    void PaintMeter(QPainter& painter) override;

  private:
    void Update(int value);

    ProcessorSamplers samplers_;
    MeterGraph graph_{330, 150};
    int previous_ = 0;
};

}  // namespace cv::indicators
