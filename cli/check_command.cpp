// cvctl check [FILE]: reads a filters file as the rule loader does and prints
// every line that fails as "FILE:LINE: [SECTION]:PLACE: " and its message, then one
// summary line per chain. Exit 1 when any line failed. --json: one object,
// {"file", "ok", "problems": [{"severity", "line", "section", "place",
// "message"}], "chains": [{"index", "name", "rules", "missing_sections"}]}.
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/filters_check.h"
#include "cli/json_writer.h"
#include "cli/logged_messages.h"
#include "cli/rule_hint.h"
#include "cli/session_reload.h"
#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/rule_parser.h"
#include "core/driver_interface/user_accounts.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/object_dirs.h"
#include "platform/profile_file.h"

namespace cv::cli {

namespace {

// Folds A to Z alone, whatever the locale; other bytes stay as they are. CheckSection uses the
// result as its key for a section.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// One check of one file. The users pass and the chains pass gather their results in failed_,
// problems_ and chains_, so the JSON object can only be printed after both. The context is held by
// reference and must outlive the checker.
class Checker {
  public:
    Checker(const CommandContext& ctx, std::string path)
        : ctx_(ctx), path_(std::move(path)), hosts_(ctx.install_dir) {}

    int Run() {
        std::string why;
        if (!ReadRegularFile(path_, kConfigFileLimit, &why)) {
            // Cuts as many characters as the path and a following ": " take: with the path
            // "a.dat", the first 7. The min keeps substr from throwing when the text is shorter
            // than that.
            std::string reason = why.substr(std::min(why.size(), path_.size() + 2));
            std::fprintf(ctx_.err, "cvctl: %s: cannot read the file: %s\n", path_.c_str(),
                         reason.c_str());
            if (ctx_.json) {
                Report("error", "", 0, "cannot read the file: " + reason);
                PrintJson();
            }
            return 1;
        }
        {
            // The loader reads under the filters lock; without one it reads anyway.
            auto lock = TakeFiltersLock();
            // Both passes read the file anew by its path, so one lock spans them. It is released
            // before the JSON is printed.
            CheckUsers();
            CheckChains();
        }
        if (ctx_.json)
            PrintJson();
        return failed_ ? 1 : 0;
    }

  private:
    std::string Where(const std::string& section, int line) const {
        return RuleLinePlace(path_, path_, section, line);
    }

    // One problem: printed at once, or kept for the JSON report.
    void Report(const char* severity, const std::string& section, int place,
                const std::string& message) {
        if (!ctx_.json) {
            std::string where = Where(section, place);
            // Only the place is coloured, so the message itself stays free of escape codes.
            if (ctx_.color && std::string(severity) == "error")
                where = "\033[1;31m" + where + "\033[0m";
            std::string text = std::string(severity) == "error" ? message : "warning: " + message;
            std::fprintf(ctx_.out, "%s %s\n", where.c_str(), text.c_str());
            return;
        }
        JsonObject problem;
        problem.Add("severity", severity);
        // An empty section stands for the file as a whole and place 0 for a whole section. The
        // JSON leaves out a key that has no value instead of writing 0 or an empty text.
        int file_line = section.empty() ? 0 : ProfileFileLine(path_, section, place);
        if (file_line > 0)
            problem.Add("line", file_line);
        if (!section.empty())
            problem.Add("section", section);
        if (place > 0)
            problem.Add("place", place);
        problems_.push_back(problem.Add("message", message));
    }

    // The way to report whatever must make the exit code 1. Warnings call Report directly and
    // leave failed_ alone, so a file with nothing but warnings still passes.
    void Fail(const std::string& section, int line, const std::string& message) {
        failed_ = true;
        Report("error", section, line, message);
    }

    void PrintJson() const {
        JsonObject()
            .Add("file", path_)
            .Add("ok", !failed_)
            .Add("problems", problems_)
            .Add("chains", chains_)
            .Print(ctx_.out);
    }

    void CheckUsers() {
        CheckCut(kUsersSection);
        UserList users = ReadUserList(path_);
        if (users.section_empty) {
            Fail(kUsersSection, 0, "Corvane : LoadUsers : Error in filters.dat file");
            return;
        }
        for (const ConfigLine& e : users.entries)
            WarnMissingSections(e);
        // Entry 0 gets no account check, though its sections were looked at above. It still takes
        // up a place in the limit: with kMaxUsers at the 128 of the message, index 127 is the last
        // entry checked and index 128, the 129th entry, the first one refused.
        for (size_t i = 1; i < users.entries.size(); ++i) {
            const ConfigLine& e = users.entries[i];
            AccountKey key = SplitAccountKey(e.key);
            // An entry without a machine is shown with a dot, as in ".\bob".
            std::string who = (key.machine.empty() ? "." : key.machine) + "\\" + key.account;
            if (i >= static_cast<size_t>(kMaxUsers)) {
                Fail(kUsersSection, e.line, "more than 128 user entries: " + who + " is not used");
                continue;
            }
            std::string fault = AccountFault(e.key);
            if (!fault.empty())
                Fail(kUsersSection, e.line, fault);
        }
    }

    // A user entry's sections that the file does not have: none of their
    // rules apply to that user, so its connections are denied silently. A
    // warning, the load goes on.
    void WarnMissingSections(const ConfigLine& entry) {
        // A lone "*" is not a section name, so there is nothing to look up.
        if (entry.value == "*")
            return;
        for (const std::string& section : ChainSections(entry.value)) {
            if (ProfileSectionExists(path_, section))
                continue;
            Report("warning", kUsersSection, entry.line,
                   entry.key + " names the section \"" + section +
                       "\", which the file does not have: no rule of it applies to this user");
        }
    }

    // Parses every rule line of a section; prints the failures the first
    // time the section is seen. Returns the number of rules that load.
    int CheckSection(const std::string& section) {
        // A section shared by several chains is parsed again for each, since each chain needs its
        // count, but its failures are reported once. With five lines, one of them bad, and two
        // chains, both calls return 4 and one failure is printed. Lower case makes "Web" and "web"
        // the same section here.
        bool report = reported_.insert(Lower(section)).second;
        if (report)
            CheckCut(section);
        int rules = 0;
        for (const RuleLine& line : ReadRuleLines(path_, section)) {
            // Set up before ParseRule, which is not handed it, to collect what the parser logs. A
            // new one for each line keeps the texts of two lines apart.
            LoggedMessages messages;
            RuleForms forms;
            if (ParseRule(line.text, forms, hosts_)) {
                ++rules;
                continue;
            }
            if (!report)
                continue;
            auto texts = messages.Take(true);
            // The parser can refuse a line without logging a text. The hint, or else the quoted
            // line, then stands in, so that a refused line still reaches Fail and sets the exit
            // code.
            if (texts.empty()) {
                std::string hint = RuleSyntaxHint(line.text);
                texts.push_back(hint.empty() ? "rule not understood: \"" + line.text + "\"" : hint);
            }
            for (const auto& t : texts)
                Fail(section, line.line, t);
        }
        return rules;
    }

    // A section longer than a section read takes: its rest is not loaded.
    void CheckCut(const std::string& section) {
        // Place 0 means that the section is not cut.
        if (int place = SectionCutPlace(path_, section))
            Fail(section, place, SectionCutText(path_, section, place));
    }

    // Adds up the loading rules of each chain over its sections. A section the file lacks adds no
    // rules and is named in the chain's summary, but it is not a failure.
    void CheckChains() {
        CheckCut(kMainSection);
        ChainTable table = ReadChainTable(path_);
        if (table.section_empty) {
            Fail(kMainSection, 0, "Corvane : LoadConfigFile : Error in filters.dat file");
            return;
        }
        std::vector<std::string> summaries;
        for (size_t i = 0; i < table.chains.size(); ++i) {
            const ConfigLine& chain = table.chains[i];
            int rules = 0;
            std::vector<std::string> missing;
            for (const std::string& section : ChainSections(chain.value)) {
                if (ProfileSectionExists(path_, section)) {
                    rules += CheckSection(section);
                } else {
                    missing.push_back(section);
                }
            }
            // Gives for example "chain 0: Web: 3 rules (no section extra)".
            std::string s = "chain " + std::to_string(i) + ": " + chain.key + ": " +
                            std::to_string(rules) + (rules == 1 ? " rule" : " rules");
            if (!missing.empty()) {
                s += " (no section";
                for (const auto& m : missing)
                    s += " " + m;
                s += ")";
            }
            // Held back until the end, because later chains and the overflow check can still print
            // failures, and the summaries are to follow all of those.
            summaries.push_back(s);
            chains_.push_back(JsonObject()
                                  .Add("index", static_cast<int>(i))
                                  .Add("name", chain.key)
                                  .Add("rules", rules)
                                  .Add("missing_sections", missing));
        }
        if (table.overflow_line)
            Fail(kMainSection, *table.overflow_line, "too many rules lines!");
        for (const auto& s : summaries) {
            if (!ctx_.json)
                std::fprintf(ctx_.out, "%s\n", s.c_str());
        }
    }

    const CommandContext& ctx_;
    std::string path_;
    HostsFile hosts_;
    // Lower-case names of the sections whose failures have been reported.
    std::set<std::string> reported_;
    bool failed_ = false;
    std::vector<JsonObject> problems_;
    std::vector<JsonObject> chains_;
};

}  // namespace

// Each call builds its own Checker, so no result carries over from one file to the next. Returns 1
// for an unreadable file as well as for a failed line.
int CheckFiltersFile(const CommandContext& ctx, const std::string& path) {
    return Checker(ctx, path).Run();
}

namespace {

int RunCheck(const CommandContext& ctx) {
    if (ctx.args.size() > 1) {
        std::fprintf(ctx.err, "usage: cvctl check [FILE] [--json]\n");
        // Wrong usage gives 2, which keeps it apart from the 1 of a file that fails.
        return 2;
    }
    std::string path = ctx.args.empty() ? JoinPath(ctx.install_dir, kFiltersFileName) : ctx.args[0];
    return CheckFiltersFile(ctx, path);
}

}  // namespace

CV_CLI_JSON_COMMAND(check, "check [FILE] [--json]",
                    "check a filters file (default: the installed one)", RunCheck,
                    "1 also when a line of the file does not check");

}  // namespace cv::cli
