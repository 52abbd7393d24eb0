#include "platform/log_service.h"

#include <map>
#include <mutex>

#include "platform/main_window_message.h"
#include "platform/shared_library.h"

namespace cv {

namespace {

std::mutex g_mutex;
std::map<int, LogObserver> g_observers;
int g_next_id = 0;
std::string g_library = kLogServiceLibrary;

}  // namespace

void CallLogService(const char* export_name, const char* message) {
    std::string library;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [id, observer] : g_observers) observer(export_name, message);
        library = g_library;
    }
    using LogFn = void(const char*);
    SharedLibrary lib = SharedLibrary::Load(library);
    LogFn* fn = lib.Function<LogFn>(export_name);
    if (fn) {
        fn(message);
        return;
    }
    lib.Unload();
    PostErrorReport(kErrorLogServiceMissing);
}

ScopedLogObserver::ScopedLogObserver(LogObserver observer) {
    std::lock_guard lock(g_mutex);
    id_ = g_next_id++;
    g_observers.emplace(id_, std::move(observer));
}

ScopedLogObserver::~ScopedLogObserver() {
    std::lock_guard lock(g_mutex);
    g_observers.erase(id_);
}

void SetLogServiceLibraryForTest(const std::string& name) {
    std::lock_guard lock(g_mutex);
    g_library = name.empty() ? kLogServiceLibrary : name;
}

}  // namespace cv
