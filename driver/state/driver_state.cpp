/*
 * Brings the shared driver state up and down, and ties a process to a rule chain by its path.
 */
#include "driver/state/driver_state.h"

namespace cv::drv {

NTSTATUS DriverState::InitializeCore() {
    NTSTATUS status = chains.Reset();
    if (NT_SUCCESS(status))
        status = queue.Initialize();
    // The queue can fail after the chains are set up, so both are released.
    if (!NT_SUCCESS(status))
        ReleaseCore();
    return status;
}

void DriverState::ReleaseCore() {
    chains.ClearAll();
    queue.Release();
    users.Clear();
    processes.Clear();
}

NTSTATUS SetProcessName(DriverState& state, uint32_t pid, std::string_view path) {
    const uint32_t chain = state.chains.FindChainByName(path);
    return state.processes.SetProcessName(pid, path, chain);
}

}  // namespace cv::drv
