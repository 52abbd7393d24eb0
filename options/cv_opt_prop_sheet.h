// The options library's exported property-sheet class: the four option
// pages on tabs (General, Security, Network, Updates), without a caption.
// Its static operations are the settings access of the options window; they
// need no instance and take their texts by value.
#pragma once

#include <QDialog>
#include <string>

#define CV_OPTIONS_EXPORT __attribute__((visibility("default")))

namespace cv {

class CV_OPTIONS_EXPORT CvOptPropSheet : public QDialog {
  public:
    explicit CvOptPropSheet(QWidget* pParent = nullptr);
    ~CvOptPropSheet() override;
    // The pages' tab widget.
    QWidget* Tabs() const { return tabs_; }

    // An integer of section (the settings root for ""); when it cannot be
    // read, 2 for a name exactly "level", else 1.
    static int GetRegInt(std::string section, std::string name);
    // Stores into an existing section key only.
    static void SetRegInt(std::string section, std::string name, int value);
    // "success" when the start-up entry exists, else "failure"; the arguments
    // are not consulted.
    static std::string GetRegString(std::string unused1, std::string unused2);
    // Creates or replaces the start-up list entry name; silent without access.
    static void SetRegString(std::string unused, std::string name, std::string text);
    // Removes the start-up list entry name; silent when it cannot.
    static void DelRegString(std::string unused1, std::string name, std::string unused2);

  private:
    QWidget* tabs_ = nullptr;
};

}  // namespace cv
