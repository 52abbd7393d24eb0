// The program-control window: its four views and the context menu, the
// custom rule list, the Add Rule dialog and the neighbourhood dialog. The
// port views list this machine's own processes, with the driver's tables
// served by the recording device.
#include <arpa/inet.h>
#include <unistd.h>

#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <cstring>
#include <fstream>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "gui/screens/screen_registry.h"
#include "gui/shell/add_rule_dlg.h"
#include "gui/shell/custom_rules_dlg.h"
#include "gui/shell/network_dlg.h"
#include "pcontrol/program_control.h"
#include "platform/process_list.h"

namespace cv::screens {
namespace {

constexpr const char* kLocal = "192.168.0.2";

// inet_addr returns the address in network byte order, which is why callers store it without
// htonl, next to ports that go through htons.
uint32_t Ip(const char* text) {
    return ::inet_addr(text);
}

// Lays the records end to end as raw memory, so T must be trivially copyable. Three records of 12
// bytes give 36 bytes. An empty list gives an empty result and skips memcpy, since data() may then
// be null.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& records) {
    std::vector<uint8_t> out(records.size() * sizeof(T));
    if (!records.empty())
        std::memcpy(out.data(), records.data(), out.size());
    return out;
}

// The driver's tables for a few of this machine's processes.
void ServeTables(ScreenContext& c) {
    // Starting with this process means the tables have rows even when the process list cannot be
    // read.
    std::vector<uint32_t> pids{static_cast<uint32_t>(::getpid())};
    if (auto all = EnumProcesses(64)) {
        for (int32_t pid : *all) {
            // Stops adding at six processes, leaves out those without an image path and does not
            // list this process twice.
            if (pids.size() < 6 && ProcessImagePath(pid) && pid != ::getpid())
                pids.push_back(static_cast<uint32_t>(pid));
        }
    }
    std::vector<listen_nfo> listeners;
    std::vector<tcp_nfo> connections;
    for (size_t i = 0; i < pids.size(); ++i) {
        // Even positions get 8080 + i and odd ones 631 + i, so six processes listen on 8080, 632,
        // 8082, 634, 8084 and 636.
        uint16_t port = static_cast<uint16_t>(i % 2 ? 631 + i : 8080 + i);
        listeners.push_back({i == 3 ? 17u : 6u, 0, htons(port), pids[i]});
        for (int k = 0; k < 3; ++k) {
            connections.push_back({4, Ip(kLocal), htons(static_cast<uint16_t>(40100 + i * 7 + k)),
                                   Ip(k == 2 ? "10.20.30.40" : "93.184.216.34"),
                                   htons(k == 1 ? 80 : 443), pids[i], 0, 0});
        }
    }
    // The tables are captured by value because the handler is called after this function has
    // returned. Other codes get an empty reply, which is not the same as returning no value.
    c.connector().SetHandler(
        [listeners, connections](const RecordedCall& call) -> std::optional<std::vector<uint8_t>> {
            if (call.code == IOCTL_CMD_ENUM_LISTEN)
                return Bytes(listeners);
            if (call.code == IOCTL_CMD_ENUM_TCP)
                return Bytes(connections);
            return std::vector<uint8_t>{};
        });
}

// Replaces the context's filters.dat. The sample mixes allowed, denied and ask programs, three
// custom rules and an empty localnet section, so the windows have varied rows to show.
void WriteFilters(ScreenContext& c) {
    std::ofstream(c.install_folder() + "/filters.dat", std::ios::binary)
        << "[_main_]\ndefault=loopback custom localnet allowall\n"
           "/usr/lib/firefox/firefox=allowall\n/usr/bin/ssh=allowall\n"
           "/usr/bin/thunderbird=allowall\n?/usr/bin/wget=ask\n/usr/sbin/ntpd=allowall\n"
           "/opt/games/arena=denyall\n\n[_users_]\n*=*\n"
           "[loopback]\nALLOW * * FROM localhost/8 TO localhost/8 NOLOG\n"
           "[custom]\nALLOW UDP * FROM SELF TO LOCALNET\n"
           "DENY TCP IN FROM ANY TO SELF:23\n"
           "ALLOW TCP OUT FROM SELF:1024-65535 TO 10.0.0.1:25\n"
           "[localnet]\n[allowall]\nALLOW * * FROM ANY TO ANY\n";
}

// The filters, the driver tables and the saved view must be in place before the window is built
// and shown. The view is 0 for the ports or 1 for the programs; callers reach the other view of
// each pair with OnConnectedPorts or OnAppControl.
std::unique_ptr<CProgramControl> Window(ScreenContext& c, int view) {
    WriteFilters(c);
    ServeTables(c);
    qputenv("CV_REGISTRY_DIR", (c.install_folder() + "/..").c_str());
    c.profile().Write(Setting::kProgramControl, view);
    auto w = std::make_unique<CProgramControl>();
    w->SetInstallFolder(c.install_folder());
    w->SetLockFolder(c.session_dir());
    w->SetConnector(c.connector());
    w->show();
    return w;
}

CV_SCREEN("pcontrol-processes", [](ScreenContext& c) {
    auto w = Window(c, 1);
    w->List()->selectRow(2);
    return Shot(*w);
});
CV_SCREEN("pcontrol-control", [](ScreenContext& c) {
    auto w = Window(c, 1);
    w->OnAppControl();
    w->List()->selectRow(1);
    return Shot(*w);
});
CV_SCREEN("pcontrol-listening", [](ScreenContext& c) { return Shot(*Window(c, 0)); });
CV_SCREEN("pcontrol-connected", [](ScreenContext& c) {
    auto w = Window(c, 0);
    w->OnConnectedPorts();
    return Shot(*w);
});

CV_SCREEN("pcontrol-context-menu", [](ScreenContext& c) {
    auto w = Window(c, 1);
    w->OnAppControl();
    w->List()->selectRow(1);
    QImage shot = Shot(*w);
    std::unique_ptr<QMenu> menu = w->BuildContextMenu();
    // This point is relative to the window: it is mapped to the screen for popup() and used
    // unchanged to paint the menu into the shot, so both place it at the same spot.
    const QPoint at = w->List()->geometry().topLeft() + QPoint(90, 60);
    menu->popup(w->mapToGlobal(at));
    QPainter p(&shot);
    p.drawPixmap(at, menu->grab());
    p.end();
    menu->hide();
    return shot;
});

// Gives the rule dialogs the same local address that the sample connections use.
std::string Local() {
    return kLocal;
}

CV_SCREEN("custom-rules", [](ScreenContext& c) {
    WriteFilters(c);
    shell::CCustomRulesDlg w(c.install_folder(), Local, c.session_dir());
    w.show();
    w.List()->selectRow(1);
    return Shot(w);
});

CV_SCREEN("custom-rules-add", [](ScreenContext& c) {
    WriteFilters(c);
    shell::CCustomRulesDlg list(c.install_folder(), Local, c.session_dir());
    // The add dialog is returned by reference from the rule list, so the list must stay in scope
    // although it is not shown itself.
    shell::CAddRuleDlg& w = list.AddRuleDialog();
    // Reset comes before the address is filled in, so it cannot undo that text.
    w.Reset();
    w.findChild<shell::CIpAddressField*>("1006")->SetText("10.0.0.1");
    w.show();
    return Shot(w);
});

CV_SCREEN("neighbourhood", [](ScreenContext& c) {
    WriteFilters(c);
    shell::CNetworkDlg w(c.install_folder(), c.profile(), c.session_dir());
    w.show();
    return Shot(w);
});

}  // namespace
}  // namespace cv::screens
