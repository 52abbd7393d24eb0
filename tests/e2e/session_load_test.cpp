// The firewall under load: many supervised programs starting at once. Every
// program's first connect waits on the driver's name request, which must
// never be dropped however full the event queue is; every record the queue
// did drop is counted and told.
#include <gtest/gtest.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

constexpr int kPrograms = 64;
constexpr int kConnects = 150;  // each

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The records the session said were lost ("N traffic records were lost since ...").
uint64_t LostTold(const std::string& traffic) {
    uint64_t lost = 0;
    const std::string tag = "\tLOST\t";
    for (size_t at = traffic.find(tag); at != std::string::npos; at = traffic.find(tag, at + 1)) {
        size_t text = traffic.find("0.0.0.0\t0.0.0.0\t", at);
        if (text != std::string::npos)
            lost += std::stoull(traffic.substr(text + 16));
    }
    return lost;
}

TEST(SessionLoad, ProgramsStartingAtOnceAreAllNamedAndEveryLineIsWrittenOrCounted) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    // A catch-all that holds nothing: every connect is allowed unasked.
    test::Firewall fw(test::FiltersText("open", "[open]\nALLOW * * FROM ANY TO ANY\n"));
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();

    std::vector<std::string> images;
    for (int i = 0; i < kPrograms; ++i)
        images.push_back(fw.Program("load_client_" + std::to_string(i)));
    std::vector<test::ChildProcess> programs;
    for (const std::string& image : images)
        programs.push_back(fw.Start(image, {server.port_text(), std::to_string(kConnects)}));
    for (int i = 0; i < kPrograms; ++i)
        EXPECT_EQ(programs[i].Wait(), 0) << images[i] << ": a connect was refused";

    const size_t expected = size_t{kPrograms} * kConnects;
    auto written = [&] {
        std::string traffic = fw.Traffic();
        return CountOf(traffic, "\tALLOW\tTCP\tOUT\t") + LostTold(traffic);
    };
    EXPECT_TRUE(test::WaitUntil([&] { return written() >= expected; }))
        << written() << " of " << expected << " connects in the log or counted as lost";
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0);
}

TEST(SessionLoad, TheNextSessionTellsTheLinesLostWhileNoneRan) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    test::Firewall fw(test::FiltersText("open", "[open]\nALLOW * * FROM ANY TO ANY\n"));
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    std::string client = fw.Program("client");
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();

    // Named while the session runs, then connecting on while nobody drains the queue.
    auto program = fw.StartPiped(client, {server.port_text(), "3000", "after-input"});
    ASSERT_TRUE(
        test::WaitUntil([&] { return fw.Traffic().find("\tALLOW\t") != std::string::npos; }));
    fw.session().Signal(SIGKILL);
    fw.session().Wait();
    program->Type("");
    EXPECT_EQ(program->Wait(), 0);

    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto written = [&] {
        std::string traffic = fw.Traffic();
        return CountOf(traffic, "\tALLOW\tTCP\tOUT\t") + LostTold(traffic);
    };
    EXPECT_TRUE(test::WaitUntil([&] { return written() > 3000; })) << written();
    const uint64_t lost = LostTold(fw.Traffic());
    EXPECT_GT(lost, 0u) << "3000 connects, a queue of 1023, nobody draining";
    auto& out = fw.session().output();
    EXPECT_TRUE(
        out.WaitFor("LogEvent: " + std::to_string(lost) + " traffic records were lost since "))
        << out.Text();
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0);
}

}  // namespace
}  // namespace cv
