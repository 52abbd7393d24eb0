#include "platform/log_service.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/main_window_message.h"
#include "platform/shared_library.h"

namespace cv {

namespace {

// The service as last loaded. It stays mapped between calls; each call checks
// that the file the loader found is still the same one (device, inode, change
// time) and loads afresh when it is gone or replaced, so a missing library
// still fails the next call. A call holds its own reference while it runs, so
// a reload never unmaps a library that another thread is inside.
struct LoadedService {
    SharedLibrary lib;
    std::string file;
    struct stat id {};
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool StillCurrent(const LoadedService& service) {
    struct stat now;
    return ::stat(service.file.c_str(), &now) == 0 && SameFile(now, service.id);
}

std::mutex g_mutex;
std::map<int, LogObserver> g_observers;
int g_next_id = 0;
std::string g_library = kLogServiceLibrary;
std::shared_ptr<const LoadedService> g_service;  // guarded by g_mutex

// Loads the service under `name`; nullptr when it does not load. A service
// whose file cannot be identified is used for this call only.
std::shared_ptr<const LoadedService> Load(const std::string& name) {
    auto service = std::make_shared<LoadedService>();
    service->lib = SharedLibrary::Load(name);
    if (!service->lib.loaded())
        return nullptr;
    // The loader looks for exactly this file name in each folder it searches.
    service->file = name.find('/') == std::string::npos ? service->lib.folder() + "/" + name : name;
    if (::stat(service->file.c_str(), &service->id) == 0) {
        std::lock_guard lock(g_mutex);
        if (g_library == name)
            g_service = service;
    }
    return service;
}

}  // namespace

void CallLogService(const char* export_name, const char* message) {
    std::string library;
    std::shared_ptr<const LoadedService> service;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [id, observer] : g_observers)
            observer(export_name, message);
        library = g_library;
        service = g_service;
    }
    if (service && !StillCurrent(*service)) {
        {
            std::lock_guard lock(g_mutex);
            if (g_service == service)
                g_service = nullptr;
        }
        // Unmapped here unless another call is still inside it; the loader
        // would hand the old mapping back otherwise.
        service = nullptr;
    }
    if (!service)
        service = Load(library);
    using LogFn = void(const char*);
    LogFn* fn = service ? service->lib.Function<LogFn>(export_name) : nullptr;
    if (fn) {
        fn(message);
        return;
    }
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
    g_service = nullptr;
}

}  // namespace cv
