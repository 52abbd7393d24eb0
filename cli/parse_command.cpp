// cvctl parse LINE: the rule record of one line as 184 hexadecimal digits
// and, after a tab, the rule it holds in the rule language; then every
// message the parse logged. An IPv6 record (280 digits) follows in the same
// form on a line of its own, one per record; a line that yields no record on
// this machine says so. --json: {"ok", "record", "rule", "records6": [{"record",
// "rule"}], "messages"}.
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

template <typename Record>
std::string Hex(const Record& rule) {
    std::string record;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&rule);
    char hex[3];
    for (size_t i = 0; i < sizeof rule; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        record += hex;
    }
    return record;
}

constexpr const char* kNoRecord =
    "no record on this machine: the endpoints share no address family here (an alias without "
    "IPv6 prefixes in hosts.dat?)";

int RunParse(const CommandContext& ctx) {
    if (ctx.args.size() != 1) {
        std::fprintf(ctx.err, "usage: cvctl parse LINE [--json]\n");
        return 2;
    }
    HostsFile hosts(ctx.install_dir);
    LoggedMessages messages;
    RuleForms forms;
    bool ok = ParseRule(ctx.args[0], forms, hosts);
    bool none = ok && !forms.rule && forms.rules6.empty();
    auto logged = messages.Take();
    std::string hint = ok ? "" : RuleSyntaxHint(ctx.args[0]);
    if (ctx.json) {
        JsonObject out;
        out.Add("ok", ok);
        if (forms.rule)
            out.Add("record", Hex(*forms.rule)).Add("rule", RuleText(*forms.rule));
        if (!forms.rules6.empty()) {
            std::vector<JsonObject> records6;
            for (const flt_rule6& r : forms.rules6)
                records6.push_back(JsonObject().Add("record", Hex(r)).Add("rule", RuleText(r)));
            out.Add("records6", records6);
        }
        if (none)
            logged.push_back(kNoRecord);
        if (!hint.empty())
            logged.push_back(hint);
        out.Add("messages", logged).Print(ctx.out);
        return ok ? 0 : 1;
    }
    if (forms.rule)
        std::fprintf(ctx.out, "%s\t%s\n", Hex(*forms.rule).c_str(), RuleText(*forms.rule).c_str());
    for (const flt_rule6& r : forms.rules6)
        std::fprintf(ctx.out, "%s\t%s\n", Hex(r).c_str(), RuleText(r).c_str());
    if (none)
        std::fprintf(ctx.out, "%s\n", kNoRecord);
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
