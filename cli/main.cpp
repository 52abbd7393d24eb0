// cvctl: the command-line front end. "cvctl COMMAND [ARG...]".
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command.h"
#include "common/command_line.h"
#include "platform/install_dir.h"

namespace cv::cli {

std::vector<Command>& Commands() {
    // Built on the first call, because the registrars of the command files run during static
    // initialisation, in no fixed order between files; a plain global might not exist yet when the
    // first of them calls push_back.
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

// What a command needs of the install folder, which is root's and the
// firewall group's: without it a command would list nothing or fail on
// something else, so the user is told that and what to do.
struct FolderNeed {
    const char* command;
    // Relative to the install folder. It may also name a folder, such as log, which needs X_OK as
    // well to be entered.
    const char* file;
    int mode;
};
// Rows are matched by the registered command name; a command without a row here runs with no
// check.
constexpr FolderNeed kFolderNeeds[] = {
    {"programs", "filters.dat", R_OK},      {"allow", "filters.dat", R_OK | W_OK},
    {"block", "filters.dat", R_OK | W_OK},  {"ask", "filters.dat", R_OK | W_OK},
    {"forget", "filters.dat", R_OK | W_OK}, {"logs", "log", R_OK | X_OK},
    {"parse", "hosts.dat", R_OK},
};

// "" when the command may go on.
std::string FolderAccessProblem(const char* command, const std::string& install_dir) {
    for (const FolderNeed& need : kFolderNeeds) {
        if (std::strcmp(need.command, command) != 0)
            continue;
        std::string path = install_dir + "/" + need.file;
        // Only a refusal (EACCES) stops the command here; a missing file is left to the command
        // itself. errno is read straight after access, which tests the real user, the same one
        // that getuid names below.
        if (::access(path.c_str(), need.mode) == 0 || errno != EACCES)
            continue;
        struct stat st;
        // stat needs no right to read the file itself, so the group can often be named even though
        // access was refused. The fallbacks keep the message whole when a lookup fails.
        const group* g = ::stat(path.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
        const passwd* me = ::getpwuid(::getuid());
        std::string user = me ? me->pw_name : std::to_string(::getuid());
        std::string name = g ? g->gr_name : "of the firewall";
        return path + " may not be " + ((need.mode & W_OK) ? "written" : "read") + " by " + user +
               ": it is for root and the group " + name + "; join it (sudo adduser " + user + " " +
               name + "), then log in again";
    }
    return "";
}

bool WantsColor() {
    // NO_COLOR counts as soon as it is set, even to an empty value, and a missing TERM means no
    // colours.
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && term &&
           std::strcmp(term, "dumb") != 0;
}

}  // namespace

}  // namespace cv::cli

int main(int argc, char** argv) {
    using namespace cv::cli;
    // Help that was asked for goes to standard output with 0; a bare cvctl is a usage error, so
    // the same text goes to standard error with 2.
    if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (auto code = cv::AnswerStandardOption(argv[1], "cvctl", Usage))
        return *code;
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) != 0)
            continue;
        // Answered before the install folder is looked up, so a command's help needs no access to
        // it.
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
            // Taken out wherever it stands, but only for a command registered with json; otherwise
            // it stays an argument. "logs traffic --json 3" leaves traffic and 3 in args.
            if (c.json && std::strcmp(argv[i], "--json") == 0)
                ctx.json = true;
            else
                ctx.args.emplace_back(argv[i]);
        }
        ctx.color = WantsColor();
        if (std::string why = FolderAccessProblem(c.name, ctx.install_dir); !why.empty()) {
            std::fprintf(stderr, "cvctl: %s\n", why.c_str());
            return 1;
        }
        return c.run(ctx);
    }
    std::fprintf(stderr, "cvctl: unknown command \"%s\"\n", argv[1]);
    Usage(stderr);
    return 2;
}
