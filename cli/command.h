// cvctl commands: each file defines one command and registers it with
// CV_CLI_COMMAND; the dispatcher finds it by name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cv::cli {

struct CommandContext {
    std::string install_dir;        // the folder that holds cvctl
    std::vector<std::string> args;  // after the command name
    FILE* out = stdout;
    FILE* err = stderr;
    bool color = false;  // out is a terminal that takes colours
};

// Exit code: 0 success, 1 the command's own failure, 2 a usage error.
using CommandFn = int (*)(const CommandContext&);

struct Command {
    const char* name;
    const char* usage;  // arguments, as in "parse LINE"
    const char* summary;
    CommandFn run;
};

// Every registered command, in registration order.
std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c) { Commands().push_back(c); }
};

#define CV_CLI_COMMAND(id, usage, summary, fn) \
    static ::cv::cli::CommandRegistrar cv_cli_command_##id({#id, usage, summary, fn})

}  // namespace cv::cli
