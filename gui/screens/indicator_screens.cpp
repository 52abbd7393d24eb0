// The three indicator panels with live figures: this machine's memory and
// processors, and the traffic meter on the loopback device when this
// program may capture (or no capture, counts 0, when it may not).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "gui/indicators/cpu_meter.h"
#include "gui/indicators/ram_meter.h"
#include "gui/indicators/zedivir_aduzi.h"
#include "gui/screens/screen_registry.h"
#include "platform/local_address.h"

namespace cv::screens {
namespace {

using namespace cv::indicators;

// Datagrams to the discard port on loopback (nobody listens: each also
// brings an ICMP answer back).
void SendLoopback(int count) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count && fd >= 0; ++i)
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (fd >= 0)
        close(fd);
}

// Lets a second of the machine's life pass, events running.
void OneSecond() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

CV_SCREEN("indicator-ram", [](ScreenContext&) {
    RAMMeter ram;
    ram.grab();
    for (int i = 0; i < 3; ++i)
        ram.SampleTick();
    return Shot(ram);
});

CV_SCREEN("indicator-cpu", [](ScreenContext&) {
    CPUMeter cpu;
    cpu.grab();
    for (int i = 0; i < 3; ++i) {
        OneSecond();
        cpu.SampleTick();
    }
    return Shot(cpu);
});

CV_SCREEN("indicator-traffic", [](ScreenContext&) {
    TrafficMeterServices services;
    services.devices.default_device = [] { return std::optional<std::string>("lo"); };
    services.local_address = [] { return std::string("127.0.0.1"); };
    services.capture.path = capture::CapturePath::kDirect;
    ZedivirAduzi traffic(services);
    traffic.CheckAdapter(0);
    traffic.resize(549, traffic.height());
    traffic.grab();
    QCoreApplication::processEvents();  // the capture starts
    for (int count : {40, 300, 70, 1200, 20}) {
        SendLoopback(count);
        OneSecond();
        traffic.SampleTick();
    }
    return Shot(traffic);
});

}  // namespace
}  // namespace cv::screens
