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
    bool json = false;   // --json: machine-readable output (cli/json_writer.h)
};

// Exit code: 0 success, 1 the command's own failure, 2 a usage error.
using CommandFn = int (*)(const CommandContext&);

struct Command {
    const char* name;
    const char* usage;  // arguments, as in "parse LINE"
    const char* summary;
    CommandFn run;
    bool json = false;            // takes --json anywhere among its arguments
    const char* exits = nullptr;  // exit codes beyond 0, 1 and 2, for --help
};

// Every registered command, in registration order.
std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c) { Commands().push_back(c); }
};

#define CV_CLI_COMMAND(id, usage, summary, fn) \
    static ::cv::cli::CommandRegistrar cv_cli_command_##id({#id, usage, summary, fn})
// A command whose name is no identifier ("install-rules").
#define CV_CLI_NAMED_COMMAND(id, name, usage, summary, fn) \
    static ::cv::cli::CommandRegistrar cv_cli_command_##id({name, usage, summary, fn})
// A command that also writes JSON; exits as Command::exits (nullptr: none more).
#define CV_CLI_JSON_COMMAND(id, usage, summary, fn, exits) \
    static ::cv::cli::CommandRegistrar cv_cli_command_##id({#id, usage, summary, fn, true, exits})

}  // namespace cv::cli
