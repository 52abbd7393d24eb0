#include "core/shell/custom_rules.h"

#include <gtest/gtest.h>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "tests/support/temp_dir.h"

namespace cv::shell {
namespace {

constexpr const char* kLocal = "192.168.1.5";

std::string Local() {
    return kLocal;
}

// The two directions are not exact inverses: reading accepts blanks, tabs and a missing port,
// while writing puts one tab between fields. In a row, * and an absent port both become ALL, and
// SELF becomes the local address.
TEST(CustomRules, LinesBecomeRowsAndRowsLines) {
    struct Case {
        const char* line;
        RuleRow row;
        const char* written;
    };
    // The third case shows that a trailing NOLOG has no column of its own: it stays in the
    // destination ports as "443 NOLOG" and is written back from there.
    const Case cases[] = {
        {"ALLOW UDP * FROM SELF TO LOCALNET",
         {"ALLOW", "UDP", "ALL", kLocal, "ALL", "LOCALNET", "ALL"},
         "ALLOW\tUDP\t*\tFROM\tSELF\tTO\tLOCALNET"},
        {"  DENY\t*  IN FROM 10.0.0.1:1-100 TO SELF:80  ",
         {"DENY", "ALL", "IN", "10.0.0.1", "1-100", kLocal, "80"},
         "DENY\t*\tIN\tFROM\t10.0.0.1:1-100\tTO\tSELF:80"},
        {"ALLOW TCP OUT FROM SELF TO ANY:443 NOLOG",
         {"ALLOW", "TCP", "OUT", kLocal, "ALL", "ANY", "443 NOLOG"},
         "ALLOW\tTCP\tOUT\tFROM\tSELF\tTO\tANY:443 NOLOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseRuleRow(c.line, kLocal), c.row);
        // The line is written from the expected row and not from the parsed one, so a parsing
        // failure does not hide or cause a writing failure.
        EXPECT_EQ(RuleRowLine(c.row, kLocal), c.written);
    }
}

TEST(CustomRules, PortsText) {
    EXPECT_EQ(PortsText("", ""), "ALL");
    EXPECT_EQ(PortsText("80", ""), "80");
    // With just an upper bound the range starts at 1, whereas a lower bound alone stays a single
    // port.
    EXPECT_EQ(PortsText("", "100"), "1-100");
    EXPECT_EQ(PortsText("80", "90"), "80-90");
}

TEST(CustomRules, AddRuleValidation) {
    test::TempDir dir;
    HostsFile hosts(dir.path(), Local);
    struct Case {
        const char* name;
        AddRuleFields fields;
        const char* message;  // empty: accepted
        RuleField focus;
    };
    // Inside this lambda dir is the rule's direction and hides the temporary folder of the same
    // name.
    auto fields = [](const char* src, const char* dst, const char* dir) {
        AddRuleFields f;
        f.source_ip = src;
        f.destination_ip = dst;
        f.action = "ALLOW";
        f.direction = dir;
        f.protocol = "TCP";
        return f;
    };
    AddRuleFields no_action = fields(kLocal, "10.0.0.1", "OUT");
    no_action.action.reset();
    AddRuleFields no_protocol = fields(kLocal, "10.0.0.1", "OUT");
    no_protocol.protocol.reset();
    AddRuleFields no_direction = fields(kLocal, "10.0.0.1", "OUT");
    no_direction.direction.reset();
    AddRuleFields bad_port = fields(kLocal, "10.0.0.1", "OUT");
    bad_port.destination_from = "70000";
    const Case cases[] = {
        {"outgoing", fields(kLocal, "10.0.0.1", "OUT"), "", RuleField::kSourceIp},
        {"incoming", fields("10.0.0.1", kLocal, "IN"), "", RuleField::kSourceIp},
        {"no source", fields("", "10.0.0.1", "OUT"), "Invalid Source IP", RuleField::kSourceIp},
        {"no destination", fields(kLocal, "", "OUT"), "Invalid Destination IP",
         RuleField::kDestinationIp},
        {"same", fields(kLocal, kLocal, "OUT"),
         "Source and Destination IPs should not be the same!", RuleField::kDestinationIp},
        {"other computers", fields("10.0.0.1", "10.0.0.2", "OUT"),
         "You cannot set rule that does not belong to this Computer.\nEither source or "
         "destination Ip should be this computer!",
         RuleField::kDestinationIp},
        {"in to another", fields(kLocal, "10.0.0.1", "IN"),
         "Destination IP should be this computer for incoming traffic!", RuleField::kDirection},
        {"out from another", fields("10.0.0.1", kLocal, "ALL"),
         "Source IP should be this computer for this direction!", RuleField::kDirection},
        {"no action", no_action, "Invalid Action", RuleField::kAction},
        {"no direction", no_direction, "Invalid Direction", RuleField::kDirection},
        {"no protocol", no_protocol, "Invalid Protocol", RuleField::kProtocol},
        {"port beyond 65535", bad_port, "Invalid Destination Ports", RuleField::kDestinationPorts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table entry is const, so the check gets a copy that it may change.
        AddRuleFields f = c.fields;
        RuleCheck check = CheckAddRule(f, kLocal, hosts);
        EXPECT_EQ(check.ok, std::string(c.message).empty());
        EXPECT_EQ(check.message, c.message);
        // Accepted cases hold kSourceIp merely to fill the field; focus has a meaning for a
        // refusal alone.
        if (!check.ok) {
            EXPECT_EQ(check.focus, c.focus);
        }
    }

    // Reversed bounds are accepted and put in order, 200 and 100 giving 100-200. The row is taken
    // from the same object after the check, in the order a caller would use.
    AddRuleFields swapped = fields(kLocal, "10.0.0.1", "OUT");
    swapped.source_from = "200";
    swapped.source_to = "100";
    swapped.destination_to = "100";
    ASSERT_TRUE(CheckAddRule(swapped, kLocal, hosts).ok);
    EXPECT_EQ(RowOfFields(swapped),
              (RuleRow{"ALLOW", "TCP", "OUT", kLocal, "100-200", "10.0.0.1", "1-100"}));
}

TEST(CustomRules, ApplyReplacesOnlyTheCustomSection) {
    test::TempDir dir;
    LockFile::Create(kFiltersLockName, dir.path());
    const std::string path = dir.Write("filters.dat",
                                       "[_main_]\ndefault=custom allowall\n[custom]\n; mine\n"
                                       "ALLOW UDP * FROM SELF TO LOCALNET\n"
                                       "DENY TCP IN FROM ANY TO SELF:23\n"
                                       "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    auto rows = LoadCustomRules(path, kLocal);
    ASSERT_EQ(rows.size(), 2u) << "the comment is no row";
    // Dropping the DENY row and adding another covers removal and insertion in one rewrite.
    rows.erase(rows.begin() + 1);
    rows.push_back({"ALLOW", "TCP", "OUT", kLocal, "80", "10.0.0.1", "ALL"});
    ASSERT_TRUE(ApplyCustomRules(path, rows, kLocal, dir.path()));
    // The section is rebuilt from the rows, so its comment is lost and the kept rule comes back
    // with tabs, while the sections before and after keep their exact text.
    EXPECT_EQ(dir.Read("filters.dat"),
              "[_main_]\ndefault=custom allowall\n[custom]\n"
              "ALLOW\tUDP\t*\tFROM\tSELF\tTO\tLOCALNET\n"
              "ALLOW\tTCP\tOUT\tFROM\tSELF:80\tTO\t10.0.0.1\n"
              "[allowall]\nALLOW * * FROM ANY TO ANY\n");

    ASSERT_TRUE(ApplyCustomRules(path, {}, kLocal, dir.path()));
    EXPECT_EQ(
        dir.Read("filters.dat"),
        "[_main_]\ndefault=custom allowall\n[custom]\n[allowall]\nALLOW * * FROM ANY TO ANY\n")
        << "the section stays, empty";
}

}  // namespace
}  // namespace cv::shell
