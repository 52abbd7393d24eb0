// cvctl parse LINE: the rule record of one line as 184 hexadecimal digits
// and, after a tab, the rule it holds in the rule language; then every
// message the parse logged. --json: {"ok", "record", "rule", "messages"}.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json_writer.h"
#include "cli/logged_messages.h"
#include "cli/rule_hint.h"
#include "cli/rule_text.h"
#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/rule_parser.h"

namespace cv::cli {

namespace {

int RunParse(const CommandContext& ctx) {
    if (ctx.args.size() != 1) {
        std::fprintf(ctx.err, "usage: cvctl parse LINE [--json]\n");
        return 2;
    }
    HostsFile hosts(ctx.install_dir);
    LoggedMessages messages;
    flt_rule rule;
    bool ok = ParseRule(ctx.args[0], rule, hosts);
    std::string record;
    if (ok) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&rule);
        char hex[3];
        for (size_t i = 0; i < sizeof rule; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            record += hex;
        }
    }
    auto logged = messages.Take();
    std::string hint = ok ? "" : RuleSyntaxHint(ctx.args[0]);
    if (ctx.json) {
        JsonObject out;
        out.Add("ok", ok);
        if (ok)
            out.Add("record", record).Add("rule", RuleText(rule));
        if (!hint.empty())
            logged.push_back(hint);
        out.Add("messages", logged).Print(ctx.out);
        return ok ? 0 : 1;
    }
    if (ok)
        std::fprintf(ctx.out, "%s\t%s\n", record.c_str(), RuleText(rule).c_str());
    for (const std::string& m : logged)
        std::fprintf(ctx.out, "%s\n", m.c_str());
    if (!ok && (!hint.empty() || logged.empty()))
        std::fprintf(ctx.err, "cvctl: %s\n", hint.empty() ? "not a rule" : hint.c_str());
    return ok ? 0 : 1;
}

}  // namespace

CV_CLI_JSON_COMMAND(parse, "parse LINE [--json]",
                    "parse one rule line and print its record and the rule it holds", RunParse,
                    nullptr);

}  // namespace cv::cli
