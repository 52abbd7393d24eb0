// corvane: the desktop program of the firewall.
#include "gui/shell/program.h"

int main(int argc, char** argv) {
    return cv::shell::RunProgram(argc, argv);
}
