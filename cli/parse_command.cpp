// cvctl parse LINE: the rule record of one line as 184 hexadecimal digits,
// then every message the parse logged.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/logged_messages.h"
#include "cli/rule_hint.h"
#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/rule_parser.h"

namespace cv::cli {

namespace {

int RunParse(const CommandContext& ctx) {
    if (ctx.args.size() != 1) {
        std::fprintf(ctx.err, "usage: cvctl parse LINE\n");
        return 2;
    }
    HostsFile hosts(ctx.install_dir);
    LoggedMessages messages;
    flt_rule rule;
    bool ok = ParseRule(ctx.args[0], rule, hosts);
    if (ok) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&rule);
        for (size_t i = 0; i < sizeof rule; ++i)
            std::fprintf(ctx.out, "%02x", bytes[i]);
        std::fprintf(ctx.out, "\n");
    }
    auto logged = messages.Take();
    for (const std::string& m : logged)
        std::fprintf(ctx.out, "%s\n", m.c_str());
    if (!ok) {
        std::string hint = RuleSyntaxHint(ctx.args[0]);
        if (!hint.empty() || logged.empty())
            std::fprintf(ctx.err, "cvctl: %s\n", hint.empty() ? "not a rule" : hint.c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace

CV_CLI_COMMAND(parse, "parse LINE", "parse one rule line and print its record", RunParse);

}  // namespace cv::cli
