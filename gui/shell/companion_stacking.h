// Keeps the windows opened from the main window in front of it. A modal
// window shown without a parent while the main window is on the screen
// becomes the main window's transient for the window manager, which stacks
// it above the main window, in the main window's layer ("Always on top"
// included), and centres it on it inside the screen.
#pragma once

#include <QObject>

class QWidget;

namespace cv::shell {

class CompanionStacking : public QObject {
  public:
    // Watches the application's windows for as long as it lives.
    explicit CompanionStacking(QWidget& main_window);
    ~CompanionStacking() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& main_;
};

}  // namespace cv::shell
