// The connection prompt (dialog 184): a small caption-less, topmost window
// that names the program and the connection of one held request and ends
// with Allow (accepted) or Deny (rejected, also Escape and any other close).
// The remember check box and its text button set the remember flag. For a
// moment after each show its buttons ignore clicks and keys (input_delay).
#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <functional>

#include "common/flt_records.h"
#include "skin/skin_dialog.h"

namespace cv {

class CSkinButton;

class CConnectionPromptDlg : public CSkinDialog {
  public:
    // The controls with their template texts. No parent: a top-level window.
    explicit CConnectionPromptDlg(QWidget* parent = nullptr);
    // The same, filled with a request whose path field is filled in.
    explicit CConnectionPromptDlg(const flt_request& request, QWidget* parent = nullptr);

    // Shows a request in a window not yet shown.
    void SetRequest(const flt_request& request);
    // The heading's third line: the program has given the connection up.
    void ShowGivenUp();

    bool remember() const { return remember_; }
    const flt_request& request() const { return request_; }
    // Called once, with the answer, as the window ends and before it hides,
    // so the answer need not wait for the window to go.
    void set_on_answer(std::function<void(bool allow, bool remember)> f) {
        on_answer_ = std::move(f);
    }

    // How long after each show clicks and keys are ignored; none by default.
    void set_input_delay(std::chrono::milliseconds delay) { input_delay_ = delay; }
    // Whether a click or key is taken now.
    bool TakesInput() const;

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    flt_request request_{};
    bool remember_ = false;
    std::function<void(bool allow, bool remember)> on_answer_;
    CSkinButton* remember_box_ = nullptr;
    std::chrono::milliseconds input_delay_{0};
    QElapsedTimer shown_;
};

}  // namespace cv
