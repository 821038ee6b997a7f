// The library host's client, linked as the pump library, against the host's test library
// (tests/fixtures/host_test_target.cpp) in the host: arguments and results pass exactly, and
// crashes, hangs and a host killed from outside give their codes, after which closing and opening
// work again. CMake sets KOLVANE_HOST_TARGET to the test library and KOLVANE_HOST_TIMEOUT_MS to 1000.
#include "host/wire.h"
#include "platform/process.h"
#include "pump/kolvane_dll.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kHostErrStart = -9100;
constexpr int32_t kHostErrEnded = -9101;
constexpr int32_t kHostErrTimeout = -9102;
constexpr int32_t kHostErrBufferSize = -9103;
constexpr int32_t kHostErrProtocol = -9104;
constexpr int32_t kHostErrNotExported = -9105;
constexpr int32_t kHostErrConnectionLost = -9106;

std::string errorText(int32_t code)
{
    char buffer[512];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(KVL_GetErrorMsg(code, buffer, sizeof buffer), 0);
    return buffer;
}

uint32_t open()
{
    uint32_t h = 0;
    EXPECT_EQ(KVL_OpenDevice(1, &h), 0);
    return h;
}

// The test library answers -unit for the current: a call that works end to end.
void expectWorking(uint32_t h)
{
    int16_t current = 0;
    EXPECT_EQ(KVL_GetCurrentIs(h, 5, &current), 0);
    EXPECT_EQ(current, -5);
}

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(HostPassing, ResultComesBackUnchangedAndAnUnwrittenOutValueStays)
{
    uint32_t h = 777;
    EXPECT_EQ(KVL_OpenDevice(99, &h), 12345);
    EXPECT_EQ(h, 777u);
}

TEST(HostPassing, NullPointersArriveAsNullAndOnlyWrittenOutValuesChange)
{
    const uint32_t h = open();
    const double nan = std::nan("0x5ead");
    struct Case {
        int32_t unit;
        bool passDiameter, passStroke;
        int32_t result;
        double diameter;  // after the call
    } cases[] = {
        {0, true, true, 3, -7.25},  // nothing written: both keep the caller's values
        {1, true, true, 13, 1.5},   // the diameter written
        {1, false, true, 12, -7.25},
        {1, true, false, 11, 1.5},
        {2, false, false, 20, -7.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << ", " << c.passDiameter << c.passStroke);
        double diameter = -7.25, stroke = nan;
        EXPECT_EQ(KVL_GetSyringeParam(h, c.unit, c.passDiameter ? &diameter : nullptr, c.passStroke ? &stroke : nullptr),
                  c.result);
        EXPECT_EQ(diameter, c.diameter);
        EXPECT_EQ(bits(stroke), bits(nan));
    }
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

TEST(HostPassing, TextBuffersTravelWithinTheirSizesAndNullAsNull)
{
    const uint32_t h = open();
    using namespace std::string_literals;
    struct Case {
        bool passShort;
        int32_t shortSize;
        bool passLong;
        int32_t longSize;
        std::string report;  // what the test library received
        std::string shortWritten, longWritten;  // the bytes the test library wrote; the rest stays '#'
    } cases[] = {
        {true, 6, true, 1, "buffer/6 buffer/1", "S\0"s, "\0"s},
        {true, 1, true, 3, "buffer/1 buffer/3", "\0"s, "L\0"s},
        {false, 6, true, 0, "null/6 buffer/0", "", ""},
        {true, -3, false, 4, "buffer/-3 null/4", "", ""},
        {true, 0, true, 65536, "buffer/0 buffer/65536", "", "L\0"s},
        {true, 65536, true, 65536, "buffer/65536 buffer/65536", "S\0"s, "L\0"s},  // the largest messages
        {false, 100000, true, 2, "null/100000 buffer/2", "", "L\0"s},  // no buffer: any size passes as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Buffers of exactly the given size (one byte when it is not positive), so that a byte
        // copied beyond the size is caught.
        std::vector<char> shortText(std::max(c.shortSize, 1), '#'), longText(std::max(c.longSize, 1), '#');
        EXPECT_EQ(KVL_GetVolumeUnitString(h, -77, c.passShort ? shortText.data() : nullptr, c.shortSize,
                                          c.passLong ? longText.data() : nullptr, c.longSize),
                  -77);
        EXPECT_EQ(errorText(4242), c.report);
        if (c.passShort) {
            EXPECT_EQ(std::string(shortText.begin(), shortText.end()),
                      c.shortWritten + std::string(shortText.size() - c.shortWritten.size(), '#'));
        }
        if (c.passLong) {
            EXPECT_EQ(std::string(longText.begin(), longText.end()),
                      c.longWritten + std::string(longText.size() - c.longWritten.size(), '#'));
        }
    }
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

// A caller that states a larger buffer than it has fares as in process: the library writes a short
// text, and nothing beyond it is read or written. The buffer ends where an inaccessible page begins.
TEST(HostPassing, ABufferSmallerThanItsStatedSizeIsNeitherReadNorWrittenBeyondTheText)
{
    const uint32_t h = open();
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    char* shortText = pages + page - 4;  // four bytes, stated as 4096
    std::memset(shortText, '#', 4);
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 9, shortText, 4096, nullptr, 0), 9);
    EXPECT_EQ(std::string(shortText, 4), std::string("S\0##", 4));
    munmap(pages, 2 * page);
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

TEST(HostPassing, ABufferAboveTheMaximumIsRefusedBeforeTheLibrary)
{
    const uint32_t h = open();
    std::vector<char> shortText(8), longText(65537);
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 1, shortText.data(), 8, longText.data(), 8), 1);
    EXPECT_EQ(KVL_GetVolumeUnitString(h, 1, shortText.data(), 8, longText.data(), 65537), kHostErrBufferSize);
    EXPECT_EQ(errorText(4242), "buffer/8 buffer/8");  // the library was not called
    EXPECT_EQ(errorText(kHostErrBufferSize),
              "KVL_GetVolumeUnitString: longText of 65537 bytes, above the library host's maximum of 65536");
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

TEST(HostPassing, AFunctionTheLibraryLacksGetsItsCode)
{
    const uint32_t h = open();
    uint16_t inputs = 3;
    EXPECT_EQ(KVL_ReadDigInputs(h, 0, &inputs), kHostErrNotExported);
    EXPECT_EQ(inputs, 3);
    EXPECT_EQ(errorText(kHostErrNotExported), "Library host: the target library does not export the function");
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

TEST(HostPassing, HostTextsAreCutToTheCallersBufferAtAWholeCharacterAndSaySo)
{
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(KVL_GetErrorMsg(kHostErrNotExported, small, 5), -6);
    EXPECT_EQ(std::string(small, 8), std::string("Libr\0###", 8));
    const std::string whole = errorText(kHostErrNotExported);
    std::vector<char> exact(whole.size() + 1, '#');
    EXPECT_EQ(KVL_GetErrorMsg(kHostErrNotExported, exact.data(), static_cast<int32_t>(exact.size())), 0);
    EXPECT_EQ(std::string(exact.data()), whole);
}

TEST(HostPassing, CallsFromSeveralThreadsAreServedOneAtATime)
{
    const uint32_t h = open();
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                double volume = i, flow = t;
                if (KVL_DoseVolume(h, t, &volume, &flow) != 0 || volume != 2.0 * i + t || flow != t)
                    ++wrong[t];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

TEST(HostFaults, ACrashInsideACallEndsOnlyTheHost)
{
    const uint32_t h = open();
    double level = 3;
    EXPECT_EQ(KVL_GetSyringeLevelIs(h, 0, &level), kHostErrEnded);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(errorText(kHostErrEnded),
              "Library host killed by signal 11 (Segmentation fault) during KVL_GetSyringeLevelIs");
    // The handle's connection went with the host: calls say so, closing it succeeds.
    int16_t current = 0;
    EXPECT_EQ(KVL_GetCurrentIs(h, 1, &current), kHostErrConnectionLost);
    EXPECT_EQ(errorText(kHostErrConnectionLost),
              "Connection lost (library host killed by signal 11 (Segmentation fault) during KVL_GetSyringeLevelIs): "
              "reconnect");
    EXPECT_EQ(KVL_CloseDevice(h), 0);
    // Opening starts a new host.
    const uint32_t again = open();
    expectWorking(again);
    EXPECT_EQ(KVL_CloseDevice(again), 0);
}

TEST(HostFaults, ACallThatDoesNotAnswerTimesOutAndEndsTheHost)
{
    const uint32_t h = open();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(KVL_FindHome(h, 0, 1), kHostErrTimeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(10000));
    EXPECT_EQ(errorText(kHostErrTimeout), "KVL_FindHome silent for 1000 ms (KOLVANE_HOST_TIMEOUT_MS): library host ended");
    int16_t current = 0;
    EXPECT_EQ(KVL_GetCurrentIs(h, 1, &current), kHostErrConnectionLost);
    EXPECT_EQ(errorText(kHostErrConnectionLost),
              "Connection lost (library host ended: KVL_FindHome silent for 1000 ms): reconnect");
    EXPECT_EQ(KVL_CloseDevice(h), 0);
    const uint32_t again = open();
    expectWorking(again);
    EXPECT_EQ(KVL_CloseDevice(again), 0);
}

// The host programs this process started (Linux: the children listed in /proc).
std::vector<pid_t> hostProcesses()
{
    std::vector<pid_t> pids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.starts_with("kolvane-dll-hos"))
                pids.push_back(pid);
        }
    }
    return pids;
}

bool endedNotReaped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

TEST(HostFaults, AHostKilledBetweenCallsIsReportedAtTheNextCall)
{
    const uint32_t h = open();
    expectWorking(h);
    const std::vector<pid_t> hosts = hostProcesses();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(kill(hosts[0], SIGTERM), 0);
    // Until this process reaps it, the ended host stays a zombie ("Z" in its stat line).
    for (int i = 0; i < 500 && !endedNotReaped(hosts[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(endedNotReaped(hosts[0]));
    int16_t current = 0;
    EXPECT_EQ(KVL_GetCurrentIs(h, 1, &current), kHostErrEnded);
    EXPECT_EQ(errorText(kHostErrEnded), "Library host killed by signal 15 (Terminated) before KVL_GetCurrentIs");
    EXPECT_EQ(KVL_CloseDevice(h), 0);
    const uint32_t again = open();
    expectWorking(again);
    EXPECT_EQ(KVL_CloseDevice(again), 0);
}

// Run on its own (a host that is running keeps its settings): the host program and the target
// are looked up anew at each start.
TEST(HostStart, AHostThatCannotStartGivesItsReasonAndTheNextStartWorks)
{
    const std::string target = std::getenv("KOLVANE_HOST_TARGET");
    uint32_t h = 5;

    setenv("KOLVANE_HOST_PROGRAM", "/nonexistent/kolvane-dll-host", 1);
    EXPECT_EQ(KVL_OpenDevice(1, &h), kHostErrStart);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(errorText(kHostErrStart), "Library host not started: the host program cannot be started (No such file "
                                        "or directory): /nonexistent/kolvane-dll-host");

    // A text cut inside a character ("ü" is two bytes) is cut before it.
    setenv("KOLVANE_HOST_PROGRAM", "/nonexistent/ü", 1);
    EXPECT_EQ(KVL_OpenDevice(1, &h), kHostErrStart);
    const std::string whole =
        "Library host not started: the host program cannot be started (No such file or directory): /nonexistent/";
    std::vector<char> cut(whole.size() + 2, '#');  // room for the text, one byte of "ü" and the zero
    EXPECT_EQ(KVL_GetErrorMsg(kHostErrStart, cut.data(), static_cast<int32_t>(cut.size())), -6);
    EXPECT_EQ(std::string(cut.data()), whole);
    unsetenv("KOLVANE_HOST_PROGRAM");

    setenv("KOLVANE_HOST_TARGET", "/nonexistent/libkolvane_dll.so", 1);
    EXPECT_EQ(KVL_OpenDevice(1, &h), kHostErrStart);
    EXPECT_EQ(errorText(kHostErrStart), "Library host not started: the target cannot be loaded (cannot open shared "
                                        "object file: No such file or directory): /nonexistent/libkolvane_dll.so");

    setenv("KOLVANE_HOST_TARGET", target.c_str(), 1);
    h = open();
    expectWorking(h);
    EXPECT_EQ(KVL_CloseDevice(h), 0);
}

// The descriptors this process has open.
int openDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Ends the host an earlier test left running, so that the next call starts one with the settings
// of the moment.
void endRunningHost()
{
    const std::vector<pid_t> hosts = hostProcesses();
    if (hosts.empty())
        return;
    kill(hosts[0], SIGKILL);
    for (int i = 0; i < 200 && !endedNotReaped(hosts[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    KVL_GetNumberOfDosingUnits(1);  // the client finds its host gone
}

TEST(HostStart, FailedStartsLeaveNoDescriptorOpen)
{
    endRunningHost();
    const int before = openDescriptors();
    for (const char* program : {"/nonexistent/kolvane-dll-host", "/bin/false"}) {
        setenv("KOLVANE_HOST_PROGRAM", program, 1);
        for (int i = 0; i < 10; ++i) {
            uint32_t h = 0;
            EXPECT_EQ(KVL_OpenDevice(1, &h), kHostErrStart) << program;
        }
    }
    unsetenv("KOLVANE_HOST_PROGRAM");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(HostStart, AReplyOfTheWrongShapeIsAProtocolFaultNotACrash)
{
    endRunningHost();
    setenv("KOLVANE_HOST_PROGRAM", KVL_FAKE_HOST, 1);
    uint32_t h = 0;
    EXPECT_EQ(KVL_OpenDevice(1, &h), kHostErrProtocol);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(errorText(kHostErrProtocol),
              "Library host ended: malformed reply: the reply to KVL_OpenDevice has 5 bytes, not the expected number");
    unsetenv("KOLVANE_HOST_PROGRAM");
}

// A receive that finds nothing ends at its time limit: the short look-ahead for an early answer
// never blocks, so a second's limit takes a second, not two.
TEST(HostStart, AReceiveEndsAtItsTimeLimit)
{
    std::string error;
    const std::unique_ptr<kvlplat::ChildProcess> child = kvlplat::startChild(KVL_FAKE_HOST, {}, error);
    ASSERT_TRUE(child) << error;
    unsigned char header[4];
    ASSERT_EQ(child->channel().receive(header, sizeof header, 10000), kvlplat::IoResult::ok);
    std::vector<unsigned char> hello(static_cast<std::size_t>(kvlhost::readLength(header)));
    ASSERT_EQ(child->channel().receive(hello.data(), hello.size(), 10000), kvlplat::IoResult::ok);
    // The fake host says nothing more until it is asked.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child->channel().receive(header, sizeof header, 1000), kvlplat::IoResult::timeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    child->kill();
}

// A host in a call that never returns, whose program is killed: the host goes with it.
TEST(HostParent, AHostEndsWithTheProgramThatStartedIt)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t program = fork();
    if (program == 0) {
        setenv("KOLVANE_HOST_TIMEOUT_MS", "600000", 1);
        uint32_t h = 0;
        KVL_OpenDevice(1, &h);
        const std::vector<pid_t> hosts = hostProcesses();
        pid_t host = hosts.size() == 1 ? hosts[0] : 0;
        if (write(pipeFds[1], &host, sizeof host) != sizeof host)
            _exit(1);
        KVL_FindHome(h, 0, 1);  // never answers
        _exit(0);
    }
    close(pipeFds[1]);
    pid_t host = 0;
    ASSERT_EQ(read(pipeFds[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    close(pipeFds[0]);
    ASSERT_GT(host, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the call is under way
    ASSERT_EQ(kill(program, SIGKILL), 0);
    int status = 0;
    waitpid(program, &status, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = kill(host, 0) != 0 || endedNotReaped(host);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "host " << host << " outlived its program";
    if (!gone)
        kill(host, SIGKILL);
}

}  // namespace
