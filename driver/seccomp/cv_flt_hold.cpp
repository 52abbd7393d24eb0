// cv_flt_hold DIR SECONDS: keeps the notification listeners of supervised
// programs while the daemon serving DIR restarts (started by the daemon).
#include <cstdlib>
#include <string>

#include "driver/seccomp/listener_hold.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    int bound = std::atoi(argv[2]);
    return cv::seccomp::RunListenerHolder(argv[1], bound > 0 ? bound : 1);
}
