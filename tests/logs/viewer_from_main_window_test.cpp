// The viewer as the main window opens it (the installed companion window),
// on a traffic file written by the dispatcher's line writer and logs in the
// formats of their writers (event.log by the logging service itself).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <filesystem>

#include "common/object_names.h"
#include "core/driver_interface/traffic_log.h"
#include "core/shell/companion_windows.h"
#include "logs/cv_log.h"
#include "logs/log_table_model.h"
#include "platform/lock_file.h"
#include "platform/registry_store.h"
#include "platform/shared_library.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

TEST(ViewerFromMainWindow, ShowsTheThreeViewsAndEndsWithOk) {
    test::TempDir install, session, registry;
    // The window takes its folders from the environment, so both variables must be set before it
    // opens.
    qputenv("CV_SESSION_DIR", session.path().c_str());
    qputenv("CV_REGISTRY_DIR", registry.path().c_str());
    RegistryStore store(kCurrentUserRoot, registry.File(kCurrentUserHiveFile));
    store.CreateKey("SOFTWARE\\Velmora\\Corvane\\ProgramControl");
    // Starts at 1 so that the check after the viewer has closed can tell a stored 0 from a value
    // left alone.
    store.SetValue("SOFTWARE\\Velmora\\Corvane\\ProgramControl", RegistryValue::Dword("childs", 1));
    ASSERT_TRUE(LockFile::Create(kTrafficLockName, session.path()));
    ::mkdir(install.File("log").c_str(), 0755);

    TrafficLog traffic(install.path(), session.path());
    // The text has no time: the writer puts it in front, which is why ALLOW turns up in the
    // viewer's third column, after date and time.
    ASSERT_TRUE(traffic.WriteLine("ALLOW\tTCP\tOUT\t192.168.0.2:1042\t10.0.0.7:80\t/usr/bin/curl"));
    // The line is dated with the day of the run, so it falls into the viewer's range whenever the
    // test runs.
    std::tm now = CurrentLocalTime();
    char date[16];
    std::strftime(date, sizeof date, "%y/%m/%d", &now);
    install.Write("log/security.log", std::string(date) +
                                          "-10:00:00.5 [**] Port scan [**] Recon [**] Priority 1 "
                                          "[**] TCP [**] 10.0.0.7:3312 [**] 192.168.0.2:139\n");
    // The logging service writes event.log beside itself.
    std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so",
                               install.File("libCv_Utils.so"));
    {
        // The function pointer is good only while the library is loaded, so both live in this
        // block.
        SharedLibrary utils = SharedLibrary::Load(install.File("libCv_Utils.so"));
        auto* log_event = utils.Function<void(const char*)>("LogEvent");
        ASSERT_TRUE(log_event);
        log_event("Indicators are opened.");
    }

    shell::CompanionWindows windows = shell::InstalledCompanionWindows({install.path()});
    ASSERT_TRUE(windows.log_viewer);
    QStringList seen;
    // The viewer call below does not return until the window closes. The steps are queued first
    // and run inside the window's own event loop.
    QTimer::singleShot(0, [&] {
        CCv_Log* viewer = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<CCv_Log*>(w); v && v->isVisible())
                viewer = v;
        ASSERT_TRUE(viewer);
        auto shown = [&] {
            // The spy is attached before the state is checked, so a load that ends in between is
            // not missed. Waiting keeps the event loop running, which the load's signal needs; a
            // view already filled is not waited for.
            QSignalSpy done(viewer, &CCv_Log::loadCompleted);
            if (viewer->LoadRunning() || viewer->Model().rowCount() == 0)
                done.wait(60000);
            const auto& m = viewer->Model();
            // Takes the third and the last column of the top row. An event row has just three
            // columns, so its text appears twice in the expected result.
            seen << viewer->windowTitle() + ": " +
                        m.data(m.index(0, 2), Qt::DisplayRole).toString() + " / " +
                        m.data(m.index(0, m.columnCount() - 1), Qt::DisplayRole).toString();
        };
        shown();
        viewer->OnLogsTraffic();
        shown();
        viewer->OnLogsEvent();
        shown();
        // Ends the window's event loop, which lets the call below return and the checks after it
        // run.
        viewer->OnFileExit();
    });
    EXPECT_EQ(windows.log_viewer(), 1);
    EXPECT_EQ(seen,
              (QStringList{"Security Log:  Port scan  / 139", "Traffic Log: ALLOW / /usr/bin/curl",
                           "Event Log: Indicators are opened. / Indicators are opened."}));
    EXPECT_EQ(store.QueryDword("SOFTWARE\\Velmora\\Corvane\\ProgramControl", "childs"), 0u);
    // The variables would otherwise point later tests of this process at folders that are gone.
    qunsetenv("CV_SESSION_DIR");
    qunsetenv("CV_REGISTRY_DIR");
}

}  // namespace
}  // namespace cv
