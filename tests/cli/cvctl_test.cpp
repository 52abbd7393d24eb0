// cvctl run as a program: copied from the staged install folder into a
// temporary one, since it writes hosts.dat and logs beside itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <tuple>

#include "common/flt_records.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Checks cvctl from outside: the output, error text and exit status of parse and check, its usage
// errors, and its refusals when file permissions are lacking. The fixture's constructor copies the
// program into a new folder for each test and writes known aliases; a test may then change files
// there before calling Run, which turns the child's outcome into a Result. Expected record lines
// are built by filling in a flt_rule and passing it through Hex. Runs within one test share the
// install and session folders, so a later run sees what an earlier one wrote.
struct Result {
    // Run takes a status of -1 to mean a child killed at the limit, so neither a default Result
    // nor such a run can match the exit codes 0, 1 and 2 that the tests expect.
    int code = -1;
    std::string out, err;
};

class Cvctl : public ::testing::Test {
  protected:
    Cvctl() {
        for (const char* f : {"cvctl", "libcv_platform.so", "libCv_Utils.so", "filters.dat"}) {
            fs::copy_file(fs::path(CV_TEST_DIST_DIR) / f, fs::path(install_.path()) / f);
        }
        install_.Write("hosts.dat", kHosts);
        install_.Write("corvane.conf", "[logging]\nsystem_log=off\n");
    }

    // Runs cvctl with args, standard input empty; a run that has not ended
    // within the limit is killed and fails the test.
    Result Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{install_.File("cvctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildOptions options;
        options.env = {"CV_SESSION_DIR=" + session_.path()};
        options.own_environment = true;
        // Standard error is kept apart from standard output, so tests can compare out as a whole
        // while looking for reasons in err.
        options.error = test::ChildOptions::Error::kOwnPipe;
        test::CommandResult r = test::RunCommand(argv, std::move(options), 60);
        // A fatal assertion cannot be used here, because it returns without a value and Run must
        // return a Result. The test therefore goes on, with code -1.
        if (r.status == -1)
            ADD_FAILURE() << "cvctl still running after 60 s: killed\n" << r.output << r.error;
        return {r.status, r.output, r.error};
    }

    static constexpr const char* kHosts =
        "[_hosts_]\nANY=0.0.0.0/0\nSELF=192.168.1.5/0\nLOCALNET=192.168.1.0/24\n"
        "localhost=127.0.0.1";
    test::TempDir install_;
    test::TempDir session_;
};

std::string Hex(const flt_rule& r) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < sizeof r; ++i) {
        // The bytes are read as unsigned because a negative char would be widened to an int and
        // printed as ffffff.., of which the three-byte buffer keeps only "ff". The 192 of an
        // address must come out as c0.
        std::snprintf(b, sizeof b, "%02x", reinterpret_cast<const unsigned char*>(&r)[i]);
        s += b;
    }
    return s;
}

TEST_F(Cvctl, ParsePrintsTheRecord) {
    // The whole record is compared, so the fields not set below have to be zero in cvctl's record
    // too.
    flt_rule r{};
    r.action = 1;
    r.protocol = 6;
    r.direction = 1;
    r.from_addr = inet_addr("192.168.1.5");
    r.to_addr = inet_addr("10.0.0.0");
    // Addresses, masks and ports are stored in network byte order. The /8 therefore appears in the
    // hex text as ff000000 and port 443 as 01bb, whatever the byte order of the machine.
    r.to_mask = htonl(0xFF000000u);
    r.to_port_lo = htons(443);
    r.log = 2;
    std::strcpy(r.name, "web");
    Result res = Run({"parse", "web: ALLOW TCP OUT FROM SELF TO 10.0.0.0/8:443 COUNT"});
    EXPECT_EQ(res.code, 0);
    EXPECT_EQ(res.out,
              Hex(r) + "\tweb: ALLOW TCP OUT FROM 192.168.1.5/0 TO 10.0.0.0/8:443 COUNT\n");
    // Two digits a byte fix the record at 92 bytes. The comparison above would not notice a change
    // of size, since the test and cvctl would both follow the same struct.
    EXPECT_EQ(Hex(r).size(), 184u);
}

// The rule printed beside the record parses back to the same record.
TEST_F(Cvctl, ParsePrintsARuleThatParsesBack) {
    for (const char* line :
         {"DENY UDP IN FROM LOCALNET:53 TO ANY:1024-65535", "ALLOW * * FROM ANY TO localhost NOLOG",
          "ALLOW IP OUT FROM SELF:0-80 TO ANY"}) {
        Result first = Run({"parse", line});
        ASSERT_EQ(first.code, 0) << line << first.err;
        size_t tab = first.out.find('\t');
        ASSERT_NE(tab, std::string::npos) << first.out;
        // The output is record, tab, rule and newline, so the length leaves out the record, the
        // tab and the newline. With the tab at 184 and 220 characters in all, the rule is the 34
        // characters from 185 to 218.
        std::string rule = first.out.substr(tab + 1, first.out.size() - tab - 2);
        Result again = Run({"parse", rule});
        EXPECT_EQ(again.out.substr(0, tab), first.out.substr(0, tab)) << line << " -> " << rule;
        EXPECT_EQ(again.out.substr(tab + 1), first.out.substr(tab + 1)) << line;
    }
}

TEST_F(Cvctl, ParseFailuresAndMessages) {
    // Parser messages go to standard output and are compared whole, in order: a bad port is
    // reported first by itself and then as part of the address holding it. PERMIT leaves standard
    // output empty, its reason being on standard error, which the next test reads.
    const struct {
        const char* line;
        int code;
        std::string out;
    } cases[] = {
        {"ALLOW TCP OUT FROM ANY TO ANY NOLOG extra", 1,
         "LogError: Corvane : ParseRule: invalid to address \"NOLOG extra\" .\n"},
        {"ALLOW TCP OUT FROM ANY TO ANY:0x", 1,
         "LogError: Corvane : Invalid port: 0x.\n"
         "LogError: Corvane : ParseRule: invalid to address \"ANY:0x\" .\n"},
        {"", 1, "LogError: Corvane: ParseRule: filter ALLOW or DENY is missing. \n"},
        {"PERMIT TCP OUT FROM ANY TO ANY", 1, ""},
    };
    for (const auto& c : cases) {
        Result res = Run({"parse", c.line});
        EXPECT_EQ(res.code, c.code) << c.line;
        EXPECT_EQ(res.out, c.out) << c.line;
    }
}

// The lines the parser rejects without a message are told why.
TEST_F(Cvctl, ParseSaysWhyALineIsNoRule) {
    // Each case breaks a different word, and the message must quote that word. The "web:" label is
    // not counted as the action, so the ICMP after it is the word named.
    const struct {
        const char* line;
        const char* err;
    } cases[] = {
        {"PERMIT TCP OUT FROM ANY TO ANY", "\"PERMIT\" where the action ALLOW or DENY belongs"},
        {"web: ALLOW ICMP OUT FROM ANY TO ANY", "\"ICMP\" where the protocol TCP, UDP, IP or *"},
        {"ALLOW TCP UP FROM ANY TO ANY", "\"UP\" where the direction IN, OUT or * belongs"},
        {"ALLOW TCP OUT ANY TO ANY", "\"ANY\" where the keyword FROM belongs"},
        {"ALLOW TCP OUT FROM ANY INTO ANY", "\"INTO\" where the keyword TO belongs"},
    };
    for (const auto& c : cases) {
        Result res = Run({"parse", c.line});
        EXPECT_EQ(res.code, 1) << c.line;
        EXPECT_NE(res.err.find(std::string("cvctl: not a rule: ") + c.err), std::string::npos)
            << c.line << ": " << res.err;
    }
}

TEST_F(Cvctl, ParseRegeneratesAMissingAliasAfterTheRecordLine) {
    install_.Write("hosts.dat", "[_hosts_]\nANY=0.0.0.0/0\n");
    Result res = Run({"parse", "DENY * * FROM ANY TO localhost NOLOG"});
    EXPECT_EQ(res.code, 0);
    flt_rule r{};
    r.action = 2;
    // A * is stored as -1 for both protocol and direction, and DENY as 2 where ALLOW is 1. NOLOG
    // leaves log at 0, while COUNT is 2 in ParsePrintsTheRecord. An address without a prefix gets
    // a mask of all ones, which needs no htonl because it reads the same in either byte order.
    r.protocol = -1;
    r.direction = -1;
    r.to_addr = inet_addr("127.0.0.1");
    r.to_mask = 0xFFFFFFFFu;
    EXPECT_EQ(res.out, Hex(r) +
                           "\tDENY * * FROM 0.0.0.0/0 TO 127.0.0.1 NOLOG\n"
                           "LogError: DriverInterface: host file not found\n");
    EXPECT_NE(install_.Read("hosts.dat").find("localhost=127.0.0.1"), std::string::npos);
}

TEST_F(Cvctl, UsageErrors) {
    // Exit code 2 is for a command line that cannot be carried out, 1 for input that was read and
    // refused. parse wants its whole rule as a single argument, and check takes one path at most.
    EXPECT_EQ(Run({}).code, 2);
    EXPECT_EQ(Run({"parse"}).code, 2);
    EXPECT_EQ(Run({"parse", "a", "b"}).code, 2);
    EXPECT_EQ(Run({"check", "a", "b"}).code, 2);
    Result res = Run({"frobnicate"});
    EXPECT_EQ(res.code, 2);
    EXPECT_NE(res.err.find("unknown command \"frobnicate\""), std::string::npos);
}

TEST_F(Cvctl, AUserOutsideTheGroupIsToldSo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running cvctl as another user needs root";
    // The folder open to all, the firewall's files for root and its group only.
    ASSERT_EQ(::chmod(install_.path().c_str(), 0755), 0);
    // These modes leave nothing to other users, so uid 65534 can neither read nor write the files.
    // They were created by this process as root, which is why the message is expected to name
    // group 0.
    ASSERT_EQ(::chmod(install_.File("filters.dat").c_str(), 0660), 0);
    ASSERT_EQ(::chmod(install_.File("hosts.dat").c_str(), 0660), 0);
    ASSERT_EQ(::mkdir(install_.File("log").c_str(), 0770), 0);
    // The name is looked up because it differs between systems, and copied because a later
    // getpwuid call may overwrite the returned buffer.
    const std::string user = ::getpwuid(65534)->pw_name;
    const std::string group = ::getgrgid(0)->gr_name;
    for (auto [args, file, what] :
         {std::tuple<std::vector<std::string>, const char*, const char*>{
              {"programs"}, "filters.dat", "read"},
          {{"logs", "traffic"}, "log", "read"},
          {{"allow", "/usr/bin/curl"}, "filters.dat", "written"},
          {{"parse", "ALLOW TCP OUT FROM SELF TO ANY"}, "hosts.dat", "read"}}) {
        // Without --clear-groups the child would keep root's supplementary groups and could still
        // get in through the group bits. setpriv replaces itself with cvctl, so the status and
        // error text are cvctl's own.
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", install_.File("cvctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildOptions options;
        options.env = {"CV_SESSION_DIR=/nonexistent", "PATH=/usr/bin:/bin"};
        options.own_environment = true;
        options.error = test::ChildOptions::Error::kOwnPipe;
        test::CommandResult r = test::RunCommand(argv, std::move(options), 60);
        EXPECT_EQ(r.status, 1) << args[0] << r.output << r.error;
        EXPECT_EQ(r.error, "cvctl: " + install_.File(file) + " may not be " + what + " by " + user +
                               ": it is for root and the group " + group +
                               "; join it (sudo adduser " + user + " " + group +
                               "), then log in again\n")
            << args[0];
    }
}

TEST_F(Cvctl, CheckTheShippedFile) {
    Result res = Run({"check"});
    EXPECT_EQ(res.code, 0) << res.out << res.err;
    EXPECT_EQ(res.out, "chain 0: default: 7 rules\n");
}

TEST_F(Cvctl, CheckReportsEveryFailingLine) {
    std::string text =
        "[_main_]\n"
        "default=custom localnet nosuch\n"  // 1
        "?/usr/bin/wget=ask\n"              // 2
        "/usr/bin/ssh=custom  allowall\n"   // 3
        "/usr/bin/empty=\n"                 // 4
        "[_users_]\n"
        "*=*\n"
        "root=custom nosuch\n"
        "cv-no-such-user-x=*\n"
        "[custom]\n"
        "; comment\n"
        "ALLOW TCP OUT FROM ANY TO ANY\n"
        "ALOW TCP OUT FROM ANY TO ANY\n"
        "DENY TCP IN FROM ANY TO ANY:99999\n"
        "[allowall]\n"
        "ALLOW * * FROM ANY TO ANY\n"
        "[localnet]\n";
    std::string path = install_.Write("mine.dat", text);
    Result res = Run({"check", path});
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.out,
              path +
                  ":8: [_users_]:2: warning: root names the section \"nosuch\", which the "
                  "file does not have: no rule of it applies to this user\n" +
                  path + ":9: [_users_]:3: no such user: cv-no-such-user-x\n" + path +
                  ":13: [custom]:3: not a rule: \"ALOW\" where the action ALLOW or "
                  "DENY belongs (a rule reads: [LABEL:] ALLOW|DENY TCP|UDP|IP|* "
                  "IN|OUT|* FROM ENDPOINT TO ENDPOINT [NOLOG|COUNT])\n" +
                  path + ":14: [custom]:4: Corvane : Invalid port: 99999.\n" + path +
                  ":14: [custom]:4: Corvane : ParseRule: invalid to address \"ANY:99999\" .\n"
                  "chain 0: default: 1 rule (no section nosuch)\n"
                  "chain 1: /usr/bin/ssh: 2 rules\n"
                  "chain 2: /usr/bin/empty: 0 rules\n");
}

TEST_F(Cvctl, CheckTellsASectionCutByItsLengthAndWhere) {
    std::string text =
        "[_main_]\ndefault=custom\n[_users_]\n*=*\n[custom]\n"
        "ALLOW TCP OUT FROM ANY TO ANY:80\n"
        "; " +
        std::string(70000, 'x') +
        "\n"
        "DENY * * FROM ANY TO ANY\n";
    std::string path = install_.Write("long.dat", text);
    Result res = Run({"check", path});
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.out, path +
                           ":7: [custom]:2: [custom] is cut at line 2 (long.dat line 7): a section "
                           "reads as 16384 bytes at most; the lines from there on are not loaded\n"
                           "chain 0: default: 1 rule\n");
}

TEST_F(Cvctl, CheckTooManyChainsAndEmptySections) {
    std::string text = "[_main_]\n";
    for (int i = 0; i < 129; ++i)
        text += "/bin/p" + std::to_string(i) + "=\n";
    text += "[_users_]\n[other]\n";
    std::string path = install_.Write("many.dat", text);
    Result res = Run({"check", path});
    EXPECT_EQ(res.code, 1);
    std::string expected = path +
                           ":131: [_users_]: Corvane : LoadUsers : Error in filters.dat file\n" +
                           path + ":130: [_main_]:129: too many rules lines!\n";
    // Only the start is compared, because the chain lines follow the problems.
    EXPECT_EQ(res.out.substr(0, expected.size()), expected);
    EXPECT_NE(res.out.find("chain 127: /bin/p127: 0 rules\n"), std::string::npos);
    EXPECT_EQ(res.out.find("chain 128"), std::string::npos);

    Result missing = Run({"check", install_.File("absent.dat")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot read the file"), std::string::npos);

    // Special files in the place of the file are refused at once.
    ASSERT_EQ(::mkfifo(install_.File("fifo.dat").c_str(), 0600), 0);
    // /dev/zero has no end, and opening a FIFO for reading normally waits for a writer. Unless
    // cvctl refuses them before reading, these runs would last until the limit in Run.
    ASSERT_EQ(::symlink("/dev/zero", install_.File("zero.dat").c_str()), 0);
    for (const char* name : {"fifo.dat", "zero.dat"}) {
        Result special = Run({"check", install_.File(name)});
        EXPECT_EQ(special.code, 1) << name;
        EXPECT_EQ(special.err, "cvctl: " + install_.File(name) +
                                   ": cannot read the file: is not a regular file, refused\n");
    }
}

}  // namespace
}  // namespace cv
