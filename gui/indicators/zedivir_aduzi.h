// ZedivirAduzi: the traffic meter (dialog 164). It counts the frames the
// computer sent and received on the chosen adapter and shows, once a
// second, two scrolling graphs of frames per second and the totals. The
// capture starts at the first paint (the first time the indicators open)
// and runs until the panel closes.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_session.h"
#include "core/indicators/adapter_check.h"
#include "gui/indicators/indicator_panel.h"

namespace cv::indicators {

struct TrafficMeterServices {
    CaptureDeviceSource devices = SystemCaptureDevices();
    // The computer's dotted address, or empty.
    std::function<std::string()> local_address;
    capture::SessionOptions capture;
    // The program's message box.
    std::function<void(QWidget* owner, const std::string& text)> show_message;
};

class ZedivirAduzi : public CIndicatorPanel {
    Q_OBJECT
  public:
    explicit ZedivirAduzi(TrafficMeterServices services);
    ~ZedivirAduzi() override;

    // The adapter check: keeps the index (the "adapter" setting).
    int CheckAdapter(int adapter_index);
    // Stops the capture.
    void Close();

    void SampleTick() override;
    const capture::CaptureSession* session() const { return session_.get(); }
    const std::string& local_address() const { return local_address_; }
    const MeterGraph& out_graph() const { return out_graph_; }
    const MeterGraph& in_graph() const { return in_graph_; }

  protected:
    void FirstPaint() override;
    void PaintMeter(QPainter& painter) override;

  private:
    void ShowStep(const TrafficStep& step, int scale_id, int current_id, int summary_id,
                  MeterGraph& graph);
    void StartCapture();

    TrafficMeterServices services_;
    TrafficMeter meter_;
    MeterGraph out_graph_{330, 100};
    MeterGraph in_graph_{330, 100};
    int adapter_index_ = 0;
    std::string adapter_name_;
    std::string local_address_;
    std::unique_ptr<capture::CaptureSession> session_;
};

}  // namespace cv::indicators
