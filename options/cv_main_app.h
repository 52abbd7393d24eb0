// CMainApp, the options window of libCv_Options.so: the General, Security,
// Network and Updates pages, one on show at a time, chosen by four picture
// buttons. OK stores every changed setting and logs each change; Cancel,
// Esc and the close spot store nothing. Every way out ends with code 2; the
// caller reads the four members below.
#pragma once

#include <QDialog>
#include <QPoint>
#include <cstdint>
#include <string>

#include "options/cv_opt_prop_sheet.h"
#include "options/option_pages.h"

namespace cv {

class CSkinButton;

class CV_OPTIONS_EXPORT CMainApp : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 15011;
    static constexpr int kBackgroundId = 15030;
    static constexpr int kResult = 2;
    // Page numbers.
    static constexpr int kGeneral = 101;
    static constexpr int kSecurity = 102;
    static constexpr int kNetwork = 103;
    static constexpr int kUpdates = 104;
    // Controls.
    static constexpr int kTitleId = 15045;
    static constexpr int kGeneralButtonId = 15058;
    static constexpr int kSecurityButtonId = 15062;
    static constexpr int kNetworkButtonId = 15060;
    static constexpr int kUpdatesButtonId = 15063;
    static constexpr int kFrameId = 15007;
    static constexpr int kOkId = 15046;
    static constexpr int kCancelId = 15047;

    explicit CMainApp(QWidget* pParent = nullptr);
    ~CMainApp() override;

    int32_t allowChanged = 0;
    int32_t allowValue = 0;
    int32_t topChanged = 0;
    int32_t topValue = 0;

    void ActivatePage(int page);
    void OnOk1();
    void OnCancel1();
    void OnGeneral() { ActivatePage(kGeneral); }
    void OnSecurity() { ActivatePage(kSecurity); }
    void OnNetwork() { ActivatePage(kNetwork); }
    void OnUpdates() { ActivatePage(kUpdates); }
    int PageOnShow() const { return page_; }

    // Before the window shows: the program file's folder for the start-up
    // entry (this program's unless set) and the capture device list
    // (libpcap's unless set).
    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetDeviceSource(CNetwork::DeviceSource source) { devices_ = std::move(source); }

    CGeneralPage* general() const { return general_; }
    CSecurityPage* security() const { return security_; }
    CNetwork* network() const { return network_; }
    CCvUpdates* updates() const { return updates_; }

  protected:
    bool OnInitDialog();
    void OnPaint();
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void reject() override;

  private:
    QWidget* PageWidget(int page) const;
    // The picture button of a page: its hover icon in both states while its
    // page is on show, else its hover/normal pair.
    void SetPageButtonIcons(int page, bool on_show);
    void DestroyPages();

    std::string install_folder_;
    CNetwork::DeviceSource devices_;
    CGeneralPage* general_ = nullptr;
    CSecurityPage* security_ = nullptr;
    CNetwork* network_ = nullptr;
    CCvUpdates* updates_ = nullptr;
    CSkinButton* page_buttons_[4] = {};
    int page_ = 0;
    bool close_spot_down_ = false;
    bool dragging_ = false;
    QPoint drag_offset_;
    bool initialised_ = false;
};

}  // namespace cv
