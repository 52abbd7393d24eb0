// cvctl: the command-line front end. "cvctl COMMAND [ARG...]".
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/command.h"
#include "common/command_line.h"
#include "platform/install_dir.h"

namespace cv::cli {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

namespace {

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: cvctl COMMAND [ARG...]\n"
                 "       cvctl --help | --version | COMMAND --help\n"
                 "\n"
                 "The Corvane firewall from the command line, on the install folder that\n"
                 "holds cvctl.\n\ncommands:\n");
    for (const Command& c : Commands()) {
        std::fprintf(to, "  %-28s %s\n", c.usage, c.summary);
    }
    std::fprintf(to,
                 "\n--json: the listings and reports (status, programs, connections, listening,\n"
                 "counters, check, parse) as one JSON object, logs as one object a line; see\n"
                 "cvctl(1).\n"
                 "\nExit status: 0 success; 1 the command failed; 2 a usage error;\n"
                 "status: 3 the daemon runs but may not be used.\n"
                 "See cvctl(1), filters.dat(5).\n");
}

bool WantsColor() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && term &&
           std::strcmp(term, "dumb") != 0;
}

}  // namespace

}  // namespace cv::cli

int main(int argc, char** argv) {
    using namespace cv::cli;
    if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (auto code = cv::AnswerStandardOption(argv[1], "cvctl", Usage))
        return *code;
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) != 0)
            continue;
        if (argc > 2 && cv::StandardOptionOf(argv[2]) == cv::StandardOption::kHelp) {
            std::printf(
                "usage: cvctl %s\n\n%s\n\nExit status: 0 success; 1 the command failed; "
                "2 a usage error%s%s.\n",
                c.usage, c.summary, c.exits ? "; " : "", c.exits ? c.exits : "");
            return 0;
        }
        CommandContext ctx;
        ctx.install_dir = cv::CurrentInstallDir();
        if (ctx.install_dir.empty()) {
            std::fprintf(stderr, "cvctl: cannot find the install folder\n");
            return 1;
        }
        for (int i = 2; i < argc; ++i) {
            if (c.json && std::strcmp(argv[i], "--json") == 0)
                ctx.json = true;
            else
                ctx.args.emplace_back(argv[i]);
        }
        ctx.color = WantsColor();
        return c.run(ctx);
    }
    std::fprintf(stderr, "cvctl: unknown command \"%s\"\n", argv[1]);
    Usage(stderr);
    return 2;
}
