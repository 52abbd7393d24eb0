// cvctl --json: every listing and report read back by a JSON parser, with
// its documented names and types, beside a real daemon and session.
#include <gtest/gtest.h>

#include "tests/cli/json_query.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

// Passes cvctl's JSON to python3 and compares the repr of an expression over it, which checks
// names and types together. Query joins two steps: Cvctl runs the installed program and
// test::JsonQuery evaluates the expression on its output. The first test works with no daemon; the
// second starts a daemon, a session and a client in that order, and asks for listings and logs
// once the client's traffic line is written.
constexpr const char* kFilters =
    "[_main_]\n"
    "default=allowall\n"
    "\n"
    "[_users_]\n"
    "*=*\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n";

class Json : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty object has length 0, so another answer means that python3 could not evaluate
        // the query. A skip inside SetUp also keeps the test body from running.
        if (test::JsonQuery("{}", "len(d)") != "0")
            GTEST_SKIP() << "python3 with its json module is missing";
        fw_.Write("inst/hosts.dat",
                  "[_hosts_]\nANY=0.0.0.0/0\nSELF=192.168.1.5/0\nlocalhost=127.0.0.1\n");
    }
    test::CommandResult Cvctl(std::vector<std::string> args) {
        args.insert(args.begin(), fw_.Dir("inst") + "/cvctl");
        return test::RunCommand(args, fw_.Options());
    }
    // The exit status is dropped here. Where it matters, as for a failing check or status, the
    // test calls Cvctl and JsonQuery itself.
    std::string Query(const std::vector<std::string>& args, const std::string& expression,
                      bool lines = false) {
        test::CommandResult r = Cvctl(args);
        return test::JsonQuery(r.output, expression, lines);
    }

    test::Firewall fw_{kFilters};
};

TEST_F(Json, ParseAndCheckWithoutADaemon) {
    EXPECT_EQ(Query({"parse", "--json", "web: ALLOW TCP OUT FROM SELF TO 10.0.0.0/8:443 COUNT"},
                    "d['ok'], len(d['record']), d['rule'], d['messages']"),
              "(True, 184, 'web: ALLOW TCP OUT FROM 192.168.1.5/0 TO 10.0.0.0/8:443 COUNT', [])");
    // A refused rule has no record key at all, not an empty one. The option is also accepted after
    // the rule.
    EXPECT_EQ(Query({"parse", "ALLOW TCP OUT FROM ANY TO ANY:0x", "--json"},
                    "d['ok'], 'record' in d, d['messages'][0]"),
              "(False, False, 'LogError: Corvane : Invalid port: 0x.')");

    std::string bad = fw_.Dir("inst") + "/bad.dat";
    fw_.Write("inst/bad.dat",
              "[_main_]\ndefault=custom nosuch\n[_users_]\n*=*\nroot=custom nosuch\n"
              "[custom]\nALOW TCP OUT FROM ANY TO ANY\nALLOW TCP OUT FROM ANY TO ANY\n");
    test::CommandResult r = Cvctl({"check", "--json", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::JsonQuery(r.output,
                              "d['file'], d['ok'], "
                              "[(p['severity'], p['line'], p['section'], p['place']) "
                              "for p in d['problems']], d['chains']"),
              "('" + bad +
                  "', False, [('warning', 5, '_users_', 2), ('error', 7, 'custom', 1)], "
                  "[{'index': 0, 'name': 'default', 'rules': 1, 'missing_sections': "
                  "['nosuch']}])");
    EXPECT_EQ(Query({"check", "--json"}, "d['ok'], d['problems']"), "(True, [])");

    // With no daemon, status exits 1 but must still print a complete JSON object.
    r = Cvctl({"status", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::JsonQuery(r.output, "d['daemon'], d['object_directory'], 'why' in d"),
              "('not running', '" + fw_.Dir("drv") + "', True)");
}

TEST_F(Json, ListingsAndLogsOfARunningFirewall) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw_.Program("web_client");
    // kFilters has no entry for the client and nobody is there to answer. With unattended=allow
    // its connect goes through, and the programs listing below must show it as asked while
    // unattended.
    fw_.Write("inst/corvane.conf",
              std::string(test::Firewall::kQuietSettings) + "[session]\nunattended=allow\n");
    ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    test::PipedChild session({fw_.Dir("inst") + "/cvctl", "session", "--unattended"},
                             fw_.Options());
    // The client may start only after this line, since the queries below depend on the session
    // having seen its connect.
    ASSERT_TRUE(session.output().WaitFor("Firewall is Activated!")) << session.output().Text();
    ASSERT_EQ(fw_.Run(web, {server.port_text()}), 0);
    // Another process writes the traffic line, perhaps after the client has already exited, so it
    // is polled for before the logs are queried.
    ASSERT_TRUE(test::WaitUntil([&] { return fw_.Traffic().find(web) != std::string::npos; }));

    EXPECT_EQ(Query({"status", "--json"},
                    "d['daemon'], d['session_pid'], d['session'], type(d['rules_loaded']), "
                    "type(d['bytes_in']), type(d['version'])"),
              "('running', " + std::to_string(session.pid()) + ", 'open (pid " +
                  std::to_string(session.pid()) +
                  ")', <class 'int'>, <class 'int'>, <class 'str'>)");
    EXPECT_EQ(Query({"programs", "--json"},
                    "[p['status'] for p in d['programs'] if p['path'] == '" + web + "']"),
              "['asked while unattended']");
    // Sorting a dict yields its keys, so an added or renamed counter fails the test. The
    // comparison with type() also rejects true and false, which isinstance would accept as int.
    EXPECT_EQ(Query({"counters", "--json"}, "sorted(d), all(type(v) is int for v in d.values())"),
              "(['bytes_in', 'bytes_out', 'counted_in', 'counted_out'], True)");
    // The client has ended by now and the list may be empty, for which all() is True; the names
    // are checked on whatever entries there are.
    EXPECT_EQ(Query({"connections", "--json"},
                    "all(set(c) == {'process', 'pid', 'local_port', 'remote_port', "
                    "'remote_address'} for c in d['connections'])"),
              "True");
    EXPECT_EQ(Query({"listening", "--json"},
                    "type(d['listening']), all(set(c) == {'process', 'pid', 'port', 'protocol'} "
                    "for c in d['listening'])"),
              "(<class 'list'>, True)");
    // Logs: one object a line, named by the viewer's columns.
    EXPECT_EQ(Query({"logs", "traffic", "--json"},
                    "[(r['action'], r['packet'], r['in_out'], r['destination_ip'], "
                    "r['destination_port']) for r in d if r['application_name'] == '" +
                        web + "']",
                    true),
              "[('ALLOW', 'TCP', 'OUT', '127.0.0.1', '" + server.port_text() + "')]");
    EXPECT_EQ(Query({"logs", "event", "--json"},
                    "any(r['action'] == 'Firewall Started.' for r in d), sorted(d[0])", true),
              "(True, ['action', 'date', 'time'])");

    // SIGTERM must end the session in an orderly way, with exit status 0 and not death by the
    // signal.
    session.Signal(SIGTERM);
    EXPECT_EQ(session.Wait(), 0);
}

}  // namespace
}  // namespace cv
