// cv_screens OUTDIR [NAME...]: renders every registered screen (or the named
// ones) offscreen into OUTDIR/NAME.png; --list prints the names.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "gui/screens/screen_registry.h"
#include "gui/shell/message_box.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt reads the platform variable while the application is constructed, so it is set before
    // this line; the 0 keeps a value that is already in the environment.
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cv_screens OUTDIR [NAME...] | --list\n");
        return 2;
    }
    auto& screens = cv::screens::Screens();
    // Answered before the output folder is created, so listing makes no folder named --list.
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const auto& s : screens)
            std::printf("%s\n", s.name.c_str());
        return 0;
    }
    // A screen never blocks on a message box.
    cv::shell::SetMessageBoxHandler([](QWidget*, const std::string& text) {
        std::fprintf(stderr, "cv_screens: message box: %s\n", text.c_str());
    });
    std::string out = argv[1];
    std::filesystem::create_directories(out);
    // With only OUTDIR given, argc is 2 and this range is empty, which selects every screen below.
    // The usage check above guarantees that argv + 2 is not past the end.
    std::set<std::string> wanted(argv + 2, argv + argc);
    // A failed image does not stop the others; it only makes the exit status 1, where wrong usage
    // gives 2.
    int failed = 0;
    for (const auto& s : screens) {
        if (!wanted.empty() && !wanted.count(s.name))
            continue;
        // A new context for each screen keeps folders and settings changed by one from showing up
        // in the next.
        cv::screens::ScreenContext context;
        QImage image = s.make(context);
        std::string path = out + "/" + s.name + ".png";
        if (image.isNull() || !image.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "cv_screens: %s: not written\n", s.name.c_str());
            ++failed;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    return failed ? 1 : 0;
}
