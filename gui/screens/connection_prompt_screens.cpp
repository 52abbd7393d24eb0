// The connection prompt with a sample request: an outgoing connection, the
// same with the remember box checked, one whose program gave it up, and an
// incoming one.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <cstring>

#include "gui/screens/screen_registry.h"
#include "gui/shell/connection_prompt_dlg.h"

namespace cv::screens {
namespace {

flt_request Sample(int32_t direction) {
    flt_request r{};
    r.id = 1;
    r.event.pid = 4711;
    r.event.direction = direction;
    r.event.protocol = kProtoTcp;
    r.event.src = {2, htons(40312), inet_addr("192.168.1.5"), {}};
    r.event.dst = {2, htons(443), inet_addr("93.184.216.34"), {}};
    std::strcpy(r.name, "/usr/lib/firefox-esr/firefox-esr");
    return r;
}

CV_SCREEN("prompt", [](ScreenContext&) {
    CConnectionPromptDlg prompt(Sample(kDirOut));
    return Shot(prompt);
});
CV_SCREEN("prompt-remember", [](ScreenContext&) {
    CConnectionPromptDlg prompt(Sample(kDirOut));
    prompt.findChild<QAbstractButton*>("1074")->click();
    return Shot(prompt);
});
CV_SCREEN("prompt-given-up", [](ScreenContext&) {
    CConnectionPromptDlg prompt(Sample(kDirOut));
    prompt.ShowGivenUp();
    return Shot(prompt);
});
CV_SCREEN("prompt-in", [](ScreenContext&) {
    CConnectionPromptDlg prompt(Sample(kDirIn));
    return Shot(prompt);
});

}  // namespace
}  // namespace cv::screens
