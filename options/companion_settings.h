// The direct settings access of the log viewer and the program-control
// window: keys below the settings root are opened, never created, and a key
// or value that cannot be opened or read counts as missing.
#pragma once

#include <cstdint>

#include "platform/registry_store.h"

namespace cv {

class CompanionSettings {
  public:
    explicit CompanionSettings(RegistryStore store);
    static CompanionSettings CurrentUser();

    // "Logsdays" of the settings root; 0 when missing (the viewer then keeps
    // its own period).
    uint32_t ReadLogsDays() const;
    bool WriteLogsDays(uint32_t days) const;
    // The child-window flag "childs" of "ProgramControl".
    bool WriteChildWindowFlag(uint32_t flag) const;
    // "programcontrol" of "ProgramControl": non-zero opens the running
    // processes, 0 the listening ports; 1 when it cannot be read.
    int ReadProgramControlView() const;

  private:
    RegistryStore store_;
};

}  // namespace cv
