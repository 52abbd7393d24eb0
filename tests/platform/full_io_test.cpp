/*
 * Runs the read and write helpers over pipes and socket pairs while IoFaults interrupts, shortens
 * or fails chosen system calls. Each row of kCases joins a call, a channel kind, a list of faults
 * and the expected outcome, and FullIoTest compares result, data, errno and number of calls.
 * Readers get their data in advance with the writing end closed; what writers sent is collected
 * afterwards. The remaining tests use errors and files that the system itself provides.
 */
#include "platform/full_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

using Fault = IoFaults::Fault;

constexpr std::string_view kData = "0123456789";

// Both ends of a pipe or of a stream socket pair.
struct Channel {
    // A pipe has a fixed direction, with fds[0] for reading and fds[1] for writing. The ends of a
    // socket pair are alike, so the same assignment serves both kinds.
    explicit Channel(FdKind kind) : kind(kind) {
        int fds[2];
        bool ok = kind == FdKind::kSocket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0
                                          : ::pipe(fds) == 0;
        EXPECT_TRUE(ok);
        in.reset(fds[0]);
        out.reset(fds[1]);
    }
    // Closing the writing end marks the end of the data; otherwise a reader that asks for more
    // than the ten bytes would wait forever. So few bytes fit into the channel without a reader.
    void Put(std::string_view data) {
        EXPECT_EQ(::write(out.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
        out.reset();
    }
    // The writing end has to be closed first, or the loop would block after the last byte instead
    // of reading 0.
    std::string Taken() {
        out.reset();
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = ::read(in.get(), buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    FdKind kind;
    UniqueFd in, out;
};

// What a call did: its result (a count, or 1 for true and 0 for false), the
// bytes it moved, errno when it failed, and the system calls it made.
struct Outcome {
    long result;
    std::string data;
    int error;
    int calls;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{" << o.result << ", \"" << o.data << "\", " << std::strerror(o.error) << ", "
              << o.calls << " calls}";
}

using Run = std::function<Outcome(Channel&)>;

Outcome Written(bool ok, Channel& c) {
    // Saved before Taken(), whose own system calls may change errno. The call count stays 0 here
    // and in the other helpers until the test body fills it in.
    int error = ok ? 0 : errno;
    return {ok, c.Taken(), error, 0};
}

// n is negative after an error, so it is checked before it becomes a length.
Outcome Read(ssize_t n, const char* buf) {
    return {n, std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), n < 0 ? errno : 0, 0};
}

const Run kWriteAll = [](Channel& c) {
    return Written(WriteAll(c.out.get(), kData.data(), kData.size(), c.kind), c);
};
const Run kWriteParts = [](Channel& c) {
    std::string a(kData.substr(0, 4)), b(kData.substr(4));
    // The empty part in the middle has to be skipped without ending the write. The first part is 4
    // bytes long, so a short count of 2 stops inside it and one of 4 exactly at its end.
    iovec parts[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    return Written(WriteAll(c.out.get(), parts, c.kind), c);
};
const Run kReadSome = [](Channel& c) {
    c.Put(kData);
    char buf[32];
    return Read(ReadSome(c.in.get(), buf, sizeof buf, c.kind), buf);
};
// Asks for more than there is: the count says where the data ended.
const Run kReadFull = [](Channel& c) {
    c.Put(kData);
    char buf[32];
    return Read(ReadFull(c.in.get(), buf, sizeof buf, c.kind), buf);
};
const Run kReadExact = [](Channel& c) {
    c.Put(kData);
    // Exactly as long as the data, so success needs no further read to find the end. On failure
    // the partial bytes are dropped, since a bool cannot say how many arrived.
    std::string buf(kData.size(), '\0');
    bool ok = ReadExact(c.in.get(), buf.data(), buf.size(), c.kind);
    return Outcome{ok, ok ? buf : "", ok ? 0 : errno, 0};
};
const Run kReadToEnd = [](Channel& c) {
    c.Put(kData);
    auto text = ReadToEnd(c.in.get());
    return Outcome{text.has_value(), text.value_or(""), text ? 0 : errno, 0};
};

struct Case {
    const char* name;
    const Run* run;
    FdKind kind;
    std::vector<Fault> faults;
    Outcome want;
};

// This and kAll have to stay above kCases, which copies them: objects in one source file are
// initialized in the order of their definitions.
const Fault kEintr = IoFaults::Interrupt();
const std::string kAll(kData);

// The last number counts interrupted calls too. WriteAllAfterShortCounts moves 3 bytes, then none,
// then 4, then the last 3: four calls. ReadFullToTheEnd needs a fifth, which returns 0 and so
// shows the end. A write that moves nothing is reported as EIO and not repeated. An error after
// part of the data makes ReadFull return the count so far, here 4, while WriteAll, ReadExact and
// ReadToEnd report failure.
const Case kCases[] = {
    {"WriteAllPlain", &kWriteAll, FdKind::kFile, {}, {1, kAll, 0, 1}},
    {"WriteAllAfterInterrupts", &kWriteAll, FdKind::kFile, {kEintr, kEintr}, {1, kAll, 0, 3}},
    {"WriteAllAfterShortCounts",
     &kWriteAll,
     FdKind::kFile,
     {IoFaults::Short(3), kEintr, IoFaults::Short(4)},
     {1, kAll, 0, 4}},
    {"WriteAllSocketAfterShortCount",
     &kWriteAll,
     FdKind::kSocket,
     {IoFaults::Short(1), kEintr},
     {1, kAll, 0, 3}},
    {"WriteAllError", &kWriteAll, FdKind::kFile, {IoFaults::Fail(ENOSPC)}, {0, "", ENOSPC, 1}},
    {"WriteAllErrorAfterPart",
     &kWriteAll,
     FdKind::kSocket,
     {IoFaults::Short(3), IoFaults::Fail(EIO)},
     {0, "012", EIO, 2}},
    {"WriteAllNothingMovedIsAnError",
     &kWriteAll,
     FdKind::kFile,
     {IoFaults::Short(0)},
     {0, "", EIO, 1}},
    {"WritePartsPlain", &kWriteParts, FdKind::kSocket, {}, {1, kAll, 0, 1}},
    {"WritePartsCutInsideAPart",
     &kWriteParts,
     FdKind::kSocket,
     {IoFaults::Short(2), kEintr, IoFaults::Short(3)},
     {1, kAll, 0, 4}},
    {"WritePartsCutAtAPartEnd", &kWriteParts, FdKind::kFile, {IoFaults::Short(4)}, {1, kAll, 0, 2}},
    {"WritePartsError",
     &kWriteParts,
     FdKind::kFile,
     {IoFaults::Short(5), IoFaults::Fail(EPIPE)},
     {0, "01234", EPIPE, 2}},
    {"ReadSomeAfterInterrupt", &kReadSome, FdKind::kFile, {kEintr}, {10, kAll, 0, 2}},
    {"ReadSomeStopsAtAShortCount",
     &kReadSome,
     FdKind::kSocket,
     {IoFaults::Short(3)},
     {3, "012", 0, 1}},
    {"ReadSomeError", &kReadSome, FdKind::kFile, {IoFaults::Fail(EIO)}, {-1, "", EIO, 1}},
    {"ReadFullToTheEnd",
     &kReadFull,
     FdKind::kSocket,
     {kEintr, IoFaults::Short(4), kEintr},
     {10, kAll, 0, 5}},
    {"ReadFullErrorFirst", &kReadFull, FdKind::kFile, {IoFaults::Fail(EIO)}, {-1, "", EIO, 1}},
    {"ReadFullErrorAfterPart",
     &kReadFull,
     FdKind::kFile,
     {IoFaults::Short(4), IoFaults::Fail(EIO)},
     {4, "0123", 0, 2}},
    {"ReadExactAfterShortCounts",
     &kReadExact,
     FdKind::kFile,
     {kEintr, IoFaults::Short(3), IoFaults::Short(3)},
     {1, kAll, 0, 4}},
    {"ReadExactSocket", &kReadExact, FdKind::kSocket, {IoFaults::Short(9)}, {1, kAll, 0, 2}},
    {"ReadExactError",
     &kReadExact,
     FdKind::kFile,
     {IoFaults::Short(9), IoFaults::Fail(ECONNRESET)},
     {0, "", ECONNRESET, 2}},
    {"ReadToEndAfterShortCounts",
     &kReadToEnd,
     FdKind::kFile,
     {IoFaults::Short(1), kEintr, IoFaults::Short(2)},
     {1, kAll, 0, 5}},
    {"ReadToEndError",
     &kReadToEnd,
     FdKind::kFile,
     {IoFaults::Short(2), IoFaults::Fail(EIO)},
     {0, "", EIO, 2}},
};

// gtest finds this function through the argument's type; without it a failing case would be
// printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FullIoTest : public testing::TestWithParam<Case> {};

TEST_P(FullIoTest, RetriesOrReports) {
    const Case& c = GetParam();
    Channel channel(c.kind);
    // Put and Taken call the system directly, so their reads and writes are not in the count.
    IoFaults faults(c.faults);
    Outcome got = (*c.run)(channel);
    got.calls = faults.calls();
    EXPECT_EQ(got, c.want);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Faults, FullIoTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Errors the system gives, not the seam.
TEST(FullIo, ReportsRealErrors) {
    // A pipe, because its ends work one way only: writing to the read end or reading from the
    // write end gives EBADF.
    Channel file(FdKind::kFile);
    char byte = 0;
    EXPECT_FALSE(WriteAll(file.in.get(), &byte, 1));  // the read end
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ReadFull(file.out.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(ReadToEnd(file.out.get()));

    // A gone peer fails the write without the signal that would end us.
    Channel peer(FdKind::kSocket);
    peer.in.reset();
    EXPECT_FALSE(WriteAll(peer.out.get(), kData.data(), kData.size(), FdKind::kSocket));
    EXPECT_EQ(errno, EPIPE);
    // The overload for several parts has to report the lost peer in the same way.
    iovec part{&byte, 1};
    EXPECT_FALSE(WriteAll(peer.out.get(), std::span<iovec>(&part, 1), FdKind::kSocket));
    EXPECT_EQ(errno, EPIPE);
}

TEST(FullIo, ReadsAWholeFile) {
    test::TempDir dir;
    std::string big(200000, 'x');
    // A different last byte shows that the end of the file really arrived.
    big.back() = 'y';
    EXPECT_EQ(ReadWholeFile(dir.Write("big", big)), big);
    // An empty file gives an empty string, which is not the same as the empty optional of a
    // failure.
    EXPECT_EQ(ReadWholeFile(dir.Write("empty", "")), "");
    EXPECT_FALSE(ReadWholeFile(dir.File("missing")));
    EXPECT_FALSE(ReadWholeFile(dir.path()));  // a folder reads with EISDIR
}

TEST(FullIo, AConfigurationFileMustBeARegularFileOfBoundedSize) {
    test::TempDir dir;
    dir.Write("small", "[a]\nb=1\n");
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The device never ends, so reading it to the end would not return. The link is judged by what
    // it leads to.
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero").c_str()), 0);
    // One byte over the limit of 4096 passed below.
    dir.Write("large", std::string(4097, 'x'));
    const struct {
        const char* name;
        std::optional<std::string> content;
        std::string why;  // after "PATH: "
        int error;
    } cases[] = {
        {"small", "[a]\nb=1\n", "", 0},
        {"fifo", std::nullopt, "is not a regular file, refused", EINVAL},  // and no hang
        {"zero", std::nullopt, "is not a regular file, refused", EINVAL},
        {"large", std::nullopt, "is larger than 4096 bytes, refused", EFBIG},
        {"missing", std::nullopt, "No such file or directory", ENOENT},
        {".", std::nullopt, "Is a directory", EISDIR},
    };
    for (const auto& c : cases) {
        std::string why;
        // Cleared so that an error left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(ReadRegularFile(dir.File(c.name), 4096, &why), c.content) << c.name;
        if (!c.content) {
            EXPECT_EQ(errno, c.error) << c.name;
            EXPECT_EQ(why, dir.File(c.name) + ": " + c.why) << c.name;
        }
    }
}

}  // namespace
}  // namespace cv
