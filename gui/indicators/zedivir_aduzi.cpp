/*
 * Shows captured traffic as two scrolling graphs with figures beside them. CheckAdapter stores the
 * adapter index, then FirstPaint draws the starting state and queues StartCapture, which fills
 * session_. From then on SampleTick reads the session's counters, passes them through meter_ and
 * hands the resulting steps to ShowStep, which updates the labels and the graph images that
 * PaintMeter draws. Without a session the panel still runs, and its total reads 0.
 */
#include "gui/indicators/zedivir_aduzi.h"

#include <pcap/dlt.h>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <ctime>

#include "gui/indicators/indicator_ids.h"
#include "platform/log_service.h"
#include "skin/skin_ids.h"

namespace cv::indicators {

namespace {
// The graph images are 330 by 100, so they end at x 380, clear of the text column that starts at
// 398. The scale labels at x 4 sit level with their top and bottom edges.
const QPoint kOutGraph{50, 50};
const QPoint kInGraph{50, 190};
}  // namespace

ZedivirAduzi::ZedivirAduzi(TrafficMeterServices services)
    : CIndicatorPanel(kTrafficTemplate, skin_id::kTrafficMeterBackground, SlideKind::kTraffic,
                      "ZedivirAduzi"),
      services_(std::move(services)) {
    AddLabel(1048, "TRAFFIC Meter", {50, 12, 220, 22}, true);
    AddLabel(1046, "Out Bound Traffic", {50, 32, 200, 16});
    AddLabel(1047, "In Bound Traffic", {50, 172, 200, 16});
    AddLabel(5005, "100", {4, 44, 42, 14})->setAlignment(Qt::AlignRight);
    AddLabel(5006, "100", {4, 184, 42, 14})->setAlignment(Qt::AlignRight);
    AddLabel(0, "0/s", {4, 138, 42, 14})->setAlignment(Qt::AlignRight);
    AddLabel(0, "0/s", {4, 278, 42, 14})->setAlignment(Qt::AlignRight);
    AddLabel(5007, "IP Address", {398, 44, 140, 16});
    AddLabel(5004, "0:0:0:0", {398, 62, 140, 16});
    AddLabel(1050, "Summary", {398, 84, 140, 16});
    AddLabel(1049, "Current", {398, 180, 140, 16});
    struct Row {
        const char* caption;
        int id;
        int y;
    };
    // The ids do not follow the row order: 5000, 5001 and 5003 belong to Summary, 5002, 5008 and
    // 5009 to Current. ShowStep and SampleTick write by id, so a swapped id puts a figure in the
    // wrong row.
    for (Row row : {Row{"Total Packets :", 5000, 106}, Row{"Sent :", 5001, 128},
                    Row{"Received :", 5003, 150}, Row{"Total Packets :", 5002, 202},
                    Row{"Sent :", 5008, 224}, Row{"Received :", 5009, 246}}) {
        AddLabel(0, row.caption, {400, row.y, 80, 16});
        AddLabel(row.id, "0", {470, row.y, 66, 16})->setAlignment(Qt::AlignRight);
    }
}

ZedivirAduzi::~ZedivirAduzi() {
    Close();
}

// Keeps the index even when the check fails. StartCapture reads it after the first paint, so call
// this before the panel is shown. The namespace qualifier is needed because the member hides the
// free function of the same name.
int ZedivirAduzi::CheckAdapter(int adapter_index) {
    adapter_index_ = adapter_index;
    return indicators::CheckAdapter(adapter_index, services_.devices);
}

// The timer has the panel as its context object, so Qt drops the queued StartCapture if the panel
// is destroyed first.
void ZedivirAduzi::FirstPaint() {
    out_graph_.Clear();
    in_graph_.Clear();
    ShowStep(meter_.Update(meter_.out(), 0), 5005, 5008, 5001, out_graph_);
    ShowStep(meter_.Update(meter_.in(), 0), 5006, 5009, 5003, in_graph_);
    // The lookup, the open and a possible message box wait until the paint
    // is over.
    QTimer::singleShot(0, this, [this] { StartCapture(); });
}

void ZedivirAduzi::StartCapture() {
    local_address_ = services_.local_address ? services_.local_address() : std::string();
    Label(5004)->setText(QString::fromStdString(local_address_));

    // Stays empty when the list fails, the index matches no device or there is no default device.
    // The open is then skipped and the missing session is logged below.
    std::string device;
    if (adapter_index_ != 0) {
        auto list = services_.devices.list();
        if (!list)
            LogError("ZedivirAduzi: No Network Interface Card is available. \n");
        auto chosen = list ? capture::DeviceAtIndex(*list, adapter_index_) : std::nullopt;
        if (chosen)
            device = chosen->name;
    } else {
        adapter_name_ = services_.devices.default_device().value_or("");
        device = adapter_name_;
    }
    std::string error;
    if (!device.empty()) {
        capture::HelperRequest request;
        request.device = device;
        request.local_address = local_address_;
        session_ = capture::CaptureSession::Start(request, {}, services_.capture, &error);
    }
    // Returning here keeps the link type check from dereferencing a null session.
    if (!session_) {
        LogError(adapter_index_ != 0 ? "ZedivirAduzi: Error in opening Network Interface Card. \n"
                                     : "ZedivirAduzi: WinPCap cannot open inetrface. \n");
        if (!error.empty())
            LogError("ZedivirAduzi: " + device + ": " + error + "\n");
        return;
    }
    // DLT_EN10MB is pcap's link type for Ernet-style frames at any speed, despite its name.
    // Another type brings a warning, but the session is kept and goes on counting.
    if (session_->datalink() != DLT_EN10MB) {
        LogError("ZedivirAduzi: Adapter doen not supported. \n");
        if (services_.show_message)
            services_.show_message(
                this,
                "Warning: The nework adapter '" + adapter_name_ +
                    "' is \t\t\t\t\tnot supported correctly by Zediviraduzi.\nZediviraduzi works  "
                    "\t\t\t\t\tcorrecly only with 10Mbit ethernet adapters.");
    }
}

// Runs once per direction, so a tick writes the total twice. That total is the live counter, while
// the sent and received figures stop at a whole second, so it can be ahead of their sum. A relaxed
// load is enough because no other data depends on it.
void ZedivirAduzi::ShowStep(const TrafficStep& step, int scale_id, int current_id, int summary_id,
                            MeterGraph& graph) {
    Label(current_id)->setText(QString::number(step.rate));
    graph.Advance(step.from_y, step.to_y, true);
    Label(scale_id)->setText(QString::fromStdString(step.scale_label));
    Label(summary_id)->setText(QString::number(step.count));
    uint32_t total = session_ ? session_->counts().total.load(std::memory_order_relaxed) : 0;
    Label(5000)->setText(QString::number(static_cast<int32_t>(total)) + " ");
    Refresh();
}

void ZedivirAduzi::SampleTick() {
    // The frames of whole seconds of capture time, up to the one just ended.
    capture::CountValues counts;
    if (session_)
        counts = session_->CountsBefore(std::time(nullptr));
    uint32_t sent = counts.sent, received = counts.received;
    // The current total is the sum of this second's two rates.
    TrafficMeter::Tick tick = meter_.OnTick(sent, received);
    ShowStep(tick.out, 5005, 5008, 5001, out_graph_);
    ShowStep(tick.in, 5006, 5009, 5003, in_graph_);
    Label(5002)->setText(QString::number(tick.current_total));
}

// Changes no state, so a repaint between ticks does not scroll the graphs.
void ZedivirAduzi::PaintMeter(QPainter& painter) {
    painter.drawImage(kOutGraph, out_graph_.image());
    painter.drawImage(kInGraph, in_graph_.image());
}

// Keeps session_ after stopping it, so its counts stay readable. The destructor calls this again
// after an explicit Close, so Stop must accept a second call.
void ZedivirAduzi::Close() {
    if (session_)
        session_->Stop();
}

}  // namespace cv::indicators
