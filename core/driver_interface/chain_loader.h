// Loading filters.dat into the driver and putting the driver back to its
// start-up rule. LoadConfig and its steps must run with the filters lock
// held (the session's open takes it), so no edit of the file interleaves;
// they are therefore not part of DriverInterface's surface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/driver_interface/control_device.h"
#include "core/driver_interface/filters_file.h"
#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/process_naming.h"

namespace cv {

class ChainLoader {
  public:
    // A rule line that does not parse and is dropped: its section, its
    // position in the section (as in the rule names) and its text.
    using DroppedRuleFn =
        std::function<void(const std::string& section, int line, const std::string& text)>;

    ChainLoader(const HostsFile& hosts, const ProcessNamer& names, DroppedRuleFn dropped = {})
        : hosts_(hosts), names_(names), dropped_(std::move(dropped)) {}

    // Under the filters lock: the user list, every chain of [_main_] (clear,
    // name, rules), the running processes' names, the activation of every
    // chain. false when the users or [_main_] cannot be loaded.
    bool LoadConfig(ControlDevice& device, const std::string& path);
    // Why LoadConfig would fail on the file at path, checked without the
    // driver ("" when it loads): "filters.dat:[_users_]:3: no such user: nosuchuser".
    static std::string ConfigFault(const std::string& path);
    // Why the last LoadConfig failed ("" when it loaded).
    const std::string& load_fault() const { return load_fault_; }

    // Chain 0 back to the start-up rule (allow everything, logged), the other
    // loaded chains cleared.
    void ResetDriver(ControlDevice& device);
    // Stop All: every loaded chain cleared, so the driver denies everything.
    void ClearChains(ControlDevice& device);

    // Chains counted by the last LoadConfig.
    int chain_count() const { return chain_count_; }

  private:
    bool LoadUsers(ControlDevice& device, const std::string& path);
    bool AddRulesName(ControlDevice& device, const std::string& key, const std::string& path,
                      int chain);
    void AddRules(ControlDevice& device, const std::string& path,
                  const std::vector<RuleLine>& lines, const std::string& section, int chain);
    std::array<uint8_t, 16> GetSidMask(const std::string& path, const std::string& section);
    // Logs a section that its read cut short, once a load.
    void TellCut(const std::string& path, const std::string& section);

    const HostsFile& hosts_;
    const ProcessNamer& names_;
    DroppedRuleFn dropped_;
    int chain_count_ = 0;
    std::string load_fault_;
    std::set<std::string> cut_told_;
};

}  // namespace cv
