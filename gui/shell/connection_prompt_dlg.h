// The connection prompt (dialog 184): a small caption-less, topmost window
// that names the program and the connection of one held request and ends
// with Allow (accepted) or Deny (rejected, also Escape and any other close).
// The remember check box and its text button set the remember flag.
#pragma once

#include <QDialog>
#include <QPoint>

#include "common/flt_records.h"

class QCheckBox;
class QPushButton;

namespace cv {

class CConnectionPromptDlg : public QDialog {
  public:
    // The request's path field is filled in. No parent: a top-level window.
    explicit CConnectionPromptDlg(const flt_request& request, QWidget* parent = nullptr);

    bool remember() const { return remember_; }
    const flt_request& request() const { return request_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Fill();

    flt_request request_;
    bool remember_ = false;
    QCheckBox* remember_box_ = nullptr;
    bool dragging_ = false;
    QPoint drag_offset_;
};

}  // namespace cv
