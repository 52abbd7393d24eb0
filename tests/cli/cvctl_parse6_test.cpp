// cvctl parse and check on the IPv6 forms of the rule language.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Runs a copied cvctl against a host file with both IPv4 and IPv6 aliases and checks what it
// prints for rules with bracketed addresses. The fixture's constructor fills a temporary install
// folder, Run starts the program from there, and Rules splits the output into rule texts and
// record widths for comparison. A test may overwrite a file in that folder before its run, as the
// check test does with filters.dat.
class CvctlParse6 : public ::testing::Test {
  protected:
    CvctlParse6() {
        for (const char* f : {"cvctl", "libcv_platform.so", "libCv_Utils.so", "filters.dat"})
            fs::copy_file(fs::path(CV_TEST_DIST_DIR) / f, fs::path(install_.path()) / f);
        // SELF and LOCALNET are empty under [_hosts6_], while ANY and localhost have a value in
        // both sections. This is what lets a line yield an IPv6 record, one record of each family,
        // or none.
        install_.Write("hosts.dat",
                       "[_hosts_]\nANY=0.0.0.0/0\nSELF=192.168.1.5/0\nLOCALNET=192.168.1.0/24\n"
                       "localhost=127.0.0.1\n[_hosts6_]\nANY=[::/0]\nSELF=\nLOCALNET=\n"
                       "localhost=[::1]");
    }

    test::CommandResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{install_.File("cvctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildOptions options;
        options.env = {"CV_SESSION_DIR=" + session_.path()};
        options.own_environment = true;
        options.error = test::ChildOptions::Error::kOwnPipe;
        return test::RunCommand(argv, std::move(options), 60);
    }

    // The rule texts after the tabs, one per record line.
    static std::vector<std::string> Rules(const std::string& out, std::vector<size_t>* widths) {
        std::vector<std::string> rules;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end - at);
            size_t tab = line.find('\t');
            if (tab != std::string::npos) {
                // The tab's offset equals the length of the record before it: 280 characters for
                // the IPv6 records here, 184 for the IPv4 one. A line without a tab adds to
                // neither vector, so the two keep the same length.
                widths->push_back(tab);
                rules.push_back(line.substr(tab + 1));
            }
            at = end + 1;
        }
        return rules;
    }

    test::TempDir install_, session_;
};

TEST_F(CvctlParse6, PrintsEveryRecordAndRulesThatParseBack) {
    const struct {
        const char* line;
        std::vector<std::string> rules;
        std::vector<size_t> widths;
    } cases[] = {
        {"ALLOW TCP OUT FROM ANY TO [2001:DB8::1]:443",
         {"ALLOW TCP OUT FROM [::/0] TO [2001:db8::1]:443"},
         {280}},
        {"web: ALLOW * * FROM localhost/8 TO localhost/8 NOLOG",
         {"web: ALLOW * * FROM 127.0.0.1/8 TO 127.0.0.1/8 NOLOG",
          "web: ALLOW * * FROM [::1] TO [::1] NOLOG"},
         {184, 280}},
        {"DENY UDP IN FROM [2001:db8::/32]:53-54 TO ANY COUNT",
         {"DENY UDP IN FROM [2001:db8::/32]:53-54 TO [::/0] COUNT"},
         {280}},
    };
    for (const auto& c : cases) {
        test::CommandResult first = Run({"parse", c.line});
        ASSERT_EQ(first.status, 0) << c.line << first.error;
        std::vector<size_t> widths;
        EXPECT_EQ(Rules(first.output, &widths), c.rules) << first.output;
        EXPECT_EQ(widths, c.widths) << c.line;
        test::CommandResult again = Run({"parse", c.rules.back()});
        // Only the last rule of a case is parsed again, which for localhost is the IPv6 one. A
        // search is used instead of equality because the first output of that case also holds the
        // IPv4 record line.
        EXPECT_NE(first.output.find(again.output), std::string::npos) << c.rules.back();
    }
}

TEST_F(CvctlParse6, SaysWhyALineHoldsNoRecordOrIsRefused) {
    test::CommandResult none = Run({"parse", "ALLOW TCP OUT FROM SELF TO [2001:db8::1]"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output.rfind("no record on this machine", 0), 0u) << none.output;

    test::CommandResult mixed = Run({"parse", "ALLOW TCP OUT FROM 10.0.0.1 TO [2001:db8::1]"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.output.find("are of different families (IPv4 and IPv6)"), std::string::npos)
        << mixed.output;
}

TEST_F(CvctlParse6, CheckAcceptsIpv6RulesAndNamesABadOne) {
    install_.Write("filters.dat",
                   "[_main_]\ndefault=custom\n[_users_]\n*=*\n[custom]\n"
                   "ALLOW TCP OUT FROM ANY TO [2001:db8::1]:443\nALLOW UDP * FROM [::1] TO "
                   "[::1]:631\nALLOW TCP OUT FROM ANY TO [2001:db8::/129]\n");
    test::CommandResult r = Run({"check"});
    EXPECT_NE(r.status, 0);
    std::string all = r.output + r.error;
    // The 3 counts lines within [custom], not within the file. A mask of 129 is one more than the
    // 128 bits of an IPv6 address, and the two rules before it must draw no message.
    EXPECT_NE(all.find("[custom]:3: Corvane : GetAmp: Invalid mask 129"), std::string::npos) << all;
    EXPECT_EQ(all.find("[custom]:1:"), std::string::npos) << all;
    EXPECT_EQ(all.find("[custom]:2:"), std::string::npos) << all;
}

}  // namespace
}  // namespace cv
