#include "net/TCPBlockSocket.h"
#include "net/tests/LoopbackServer.h"
#include "net/tests/ProxyProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel::net {
namespace {

using test::Close;
using test::Expect;
using test::Pause;
using test::Send;
using test::TScriptedServer;

constexpr int ReadTimeout = 5000;

/// Records every status report as "reason=value".
struct TStatusLog {
    std::vector<std::pair<THookSocketReason, std::string>> Entries;
    void Attach(TBlockSocket& Socket) {
        Socket.SetOnStatus([this](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
            Entries.emplace_back(Reason, Value);
        });
    }
    [[nodiscard]] int Count(THookSocketReason Reason) const {
        int result = 0;
        for (const auto& entry : Entries) result += entry.first == Reason ? 1 : 0;
        return result;
    }
    [[nodiscard]] std::vector<std::string> Values(THookSocketReason Reason) const {
        std::vector<std::string> result;
        for (const auto& entry : Entries)
            if (entry.first == Reason) result.push_back(entry.second);
        return result;
    }
};

// --- line reading ------------------------------------------------------------

struct TLineCase {
    const char* Name;
    std::vector<test::TStep> Script;
    bool ConvertLineEnd;
    std::vector<std::string> Lines;
};

class RecvStringTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(RecvStringTest, YieldsTheLinesInOrder) {
    const TLineCase& row = GetParam();
    TScriptedServer server(row.Script);
    TTCPBlockSocket socket;
    socket.SetConvertLineEnd(row.ConvertLineEnd);
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    for (const std::string& expected : row.Lines) {
        EXPECT_EQ(socket.RecvString(ReadTimeout), expected);
        EXPECT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    }
    EXPECT_EQ(socket.LineBuffer(), "");
}

const TLineCase LineCases[] = {
    {"TwoLinesInOnePacket", {Send("250-first\r\n250 second\r\n")}, false, {"250-first", "250 second"}},
    {"LineSplitOverPackets", {Send("HEL"), Pause(50), Send("LO\r"), Pause(50), Send("\n")}, false, {"HELLO"}},
    {"BareCRLFIsAnEmptyLine", {Send("\r\nX\r\n")}, false, {"", "X"}},
    {"LoneLFIsNoLineEndByDefault", {Send("A\nB\r\n")}, false, {"A\nB"}},
    {"ConvertLF", {Send("A\nB\r\n")}, true, {"A", "B"}},
    {"ConvertLoneCR", {Send("A\rB\r\n")}, true, {"A", "B"}},
    {"ConvertLFCR", {Send("A\n\rB\r\n")}, true, {"A", "B"}},
    {"ConvertCRThenLFInNextPacket", {Send("A\r"), Pause(100), Send("\nB\r\n")}, true, {"A", "B"}},
    {"ConvertCRThenCRLFIsTwoLines", {Send("A\r\r\nB\n")}, true, {"A", "", "B"}},
    {"ConvertCRLFSplitOverPackets",
     {Send("A\r"), Pause(100), Send("\n"), Pause(100), Send("B\n")},
     true,
     {"A", "B"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, RecvStringTest, ::testing::ValuesIn(LineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, SecondLineOfAPacketNeedsNoPlatformRead) {
    TScriptedServer server({Send("A\r\nB\r\n")});
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_EQ(socket.RecvString(ReadTimeout), "A");
    const int readsAfterFirst = log.Count(THookSocketReason::HR_ReadCount);
    EXPECT_EQ(socket.RecvString(ReadTimeout), "B");
    EXPECT_EQ(log.Count(THookSocketReason::HR_ReadCount), readsAfterFirst);
}

TEST(TCPBlockSocket, OtherTerminatorSplitOverPackets) {
    TScriptedServer server({Send("abc<en"), Pause(100), Send("d>rest")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvTerminated(ReadTimeout, "<end>"), "abc");
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(socket.RecvPacket(ReadTimeout), "rest");
}

struct TMaxLineCase {
    const char* Name;
    int MaxLineLength;
    std::vector<std::string> Lines;  // read in order, then the error of the next read
    int Error;
};

class MaxLineLengthTest : public ::testing::TestWithParam<TMaxLineCase> {};

TEST_P(MaxLineLengthTest, LimitsEachLine) {
    // One packet: two complete lines and the start of a third.
    TScriptedServer server({Send("12345\r\n12\r\nabcdefgh")});
    TTCPBlockSocket socket;
    socket.SetMaxLineLength(GetParam().MaxLineLength);
    socket.Connect("127.0.0.1", server.Port());
    // Let the whole packet arrive so that one read takes it.
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    for (const std::string& expected : GetParam().Lines) {
        EXPECT_EQ(socket.RecvString(ReadTimeout), expected);
        EXPECT_EQ(socket.LastError(), 0);
    }
    // The third line never ends (the peer waits): it is over the limit, or it
    // runs into the time-out.
    EXPECT_EQ(socket.RecvString(300), "");
    EXPECT_EQ(socket.LastError(), GetParam().Error);
    if (GetParam().Error == 10055) {
        EXPECT_EQ(socket.LastErrorDesc(), "No Buffer space available");
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, MaxLineLengthTest,
                         ::testing::Values(TMaxLineCase{"NoLimit", 0, {"12345", "12"}, 10060},
                                           // The packet is far longer than the limit: only each line counts.
                                           TMaxLineCase{"AtTheLongestLine", 8, {"12345", "12"}, 10060},
                                           TMaxLineCase{"BelowTheUnendedLine", 7, {"12345", "12"}, 10055},
                                           TMaxLineCase{"BelowTheFirstLine", 4, {}, 10055}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, LineOverTheLimitStaysInTheLineBuffer) {
    TScriptedServer server({Send("123456\r\nab\r\n")});
    TTCPBlockSocket socket;
    socket.SetMaxLineLength(5);
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    EXPECT_EQ(socket.RecvString(ReadTimeout), "");
    EXPECT_EQ(socket.LastError(), 10055);
    EXPECT_EQ(socket.LineBuffer(), "123456\r\nab\r\n");
}

struct TSlowCase {
    const char* Name;
    bool InterPacketTimeout;
    int Timeout;
    int Error;
};

class SlowSenderTest : public ::testing::TestWithParam<TSlowCase> {};

TEST_P(SlowSenderTest, TimeoutPerWaitOrForTheWholeLine) {
    // Three packets 400 ms apart: each wait is shorter than 900 ms, the whole
    // line takes longer.
    TScriptedServer server(
        {Send("AB"), Pause(400), Send("CD"), Pause(400), Send("EF"), Pause(400), Send("\r\n")});
    TTCPBlockSocket socket;
    socket.SetInterPacketTimeout(GetParam().InterPacketTimeout);
    socket.Connect("127.0.0.1", server.Port());
    const std::string line = socket.RecvString(GetParam().Timeout);
    EXPECT_EQ(socket.LastError(), GetParam().Error);
    if (GetParam().Error == 0) {
        EXPECT_EQ(line, "ABCDEF");
    } else {
        EXPECT_EQ(line, "");
        // What came stays for the next read.
        EXPECT_EQ(socket.LineBuffer().substr(0, 2), "AB");
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, SlowSenderTest,
                         ::testing::Values(TSlowCase{"InterPacket", true, 900, 0},
                                           TSlowCase{"WholeLine", false, 900, 10060},
                                           TSlowCase{"WholeLineWithoutLimit", false, -1, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- reading against a deadline -------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST(RecvStringUntil, TricklingLineMissesItsDeadline) {
    // Each pause is shorter than the time given, the whole line takes longer.
    TScriptedServer server(
        {Send("AB"), Pause(200), Send("CD"), Pause(200), Send("EF"), Pause(200), Send("\r\n")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvStringUntil(Clock::now() + std::chrono::milliseconds(300)), "");
    EXPECT_EQ(socket.LastError(), 10060);
    EXPECT_EQ(socket.LineBuffer().substr(0, 2), "AB");
    // What came stays: the line completes on a later read.
    EXPECT_EQ(socket.RecvStringUntil(Clock::now() + std::chrono::milliseconds(ReadTimeout)), "ABCDEF");
    EXPECT_EQ(socket.LastError(), 0);
}

TEST(RecvStringUntil, LineAlreadyHereIsReadAfterTheDeadline) {
    TScriptedServer server({Send("A\r\nB\r\n")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_EQ(socket.RecvString(ReadTimeout), "A");
    EXPECT_EQ(socket.RecvStringUntil(Clock::now() - std::chrono::seconds(1)), "B");
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(socket.RecvStringUntil(Clock::now() - std::chrono::seconds(1)), "");
    EXPECT_EQ(socket.LastError(), 10060);
}

TEST(RecvStringUntil, NoLimitWaitsForTheLine) {
    TScriptedServer server({Pause(200), Send("late\r\n")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvStringUntil(Clock::time_point::max()), "late");
    EXPECT_EQ(socket.LastError(), 0);
}

// --- bytes nobody asked for ------------------------------------------------------------

TEST(Unread, SeesTheNextLineOfAPacketAndNothingElse) {
    TScriptedServer server({Send("one\r\ntwo\r\n"), Expect("go"), Send("three\r\n")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    EXPECT_EQ(socket.RecvString(ReadTimeout), "one");
    EXPECT_TRUE(socket.Unread());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "two");
    EXPECT_FALSE(socket.Unread());
    EXPECT_EQ(socket.LastError(), 0);
    static_cast<void>(socket.SendString("go"));
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    EXPECT_TRUE(socket.Unread());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "three");
}

TEST(Unread, RestOfALineEndIsNoNewLine) {
    // A lone CR ends the line; its LF comes in the next packet.
    TScriptedServer server({Send("250 ok\r"), Pause(100), Send("\n")});
    TTCPBlockSocket socket;
    socket.SetConvertLineEnd(true);
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "250 ok");
    server.Join();
    EXPECT_FALSE(socket.Unread());
    EXPECT_EQ(socket.LineBuffer(), "");
}

TEST(Unread, ClosedPeerLeavesNoErrorBehind) {
    TScriptedServer server({Close()});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    server.Join();
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    EXPECT_FALSE(socket.Unread());
    EXPECT_EQ(socket.LastError(), 0);
}

struct TPeerEndCase {
    const char* Name;
    test::TStep End;
    int Error;
    const char* Text;
};

class PeerEndTest : public ::testing::TestWithParam<TPeerEndCase> {};

TEST_P(PeerEndTest, OrderlyCloseIsNoReset) {
    TScriptedServer server({Send("partial"), Pause(100), GetParam().End});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "");
    EXPECT_EQ(socket.LastError(), GetParam().Error);
    EXPECT_EQ(socket.LastErrorDesc(), GetParam().Text);
    EXPECT_EQ(socket.LineBuffer(), "partial");
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerEndTest,
                         ::testing::Values(TPeerEndCase{"Closed", Close(), 10101, "Disconnect"},
                                           TPeerEndCase{"Reset", test::Reset(), 10054,
                                                        "Connection reset by peer"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, SilentPeerTimesOut) {
    TScriptedServer server({Expect("bye")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvString(100), "");
    EXPECT_EQ(socket.LastError(), 10060);
    EXPECT_EQ(socket.LastErrorDesc(), "Connection timed out");
    static_cast<void>(socket.SendString("bye"));
}

TEST(TCPBlockSocket, SendStringReachesThePeerWhole) {
    std::string big(300000, '\0');
    for (std::size_t n = 0; n < big.size(); ++n) big[n] = static_cast<char>(n * 7);
    TScriptedServer server({Expect(big.substr(big.size() - 64))});
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.SetNoDelay(true);
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.SendString(big), static_cast<int>(big.size()));
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(socket.SendCounter(), static_cast<std::int64_t>(big.size()));
    // Pieces of at most SendMaxChunk bytes.
    for (const std::string& count : log.Values(THookSocketReason::HR_WriteCount))
        EXPECT_LE(std::stoi(count), 65536);
    socket.CloseSocket();
    server.Join();
    EXPECT_EQ(server.Received().size(), big.size());
    EXPECT_TRUE(server.Received() == big);
}

TEST(TCPBlockSocket, SendToClosedPeerReportsResetInsteadOfDying) {
    TScriptedServer server({Close()});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    server.Join();
    const std::string chunk(65536, 'x');
    int error = 0;
    // The first sends may still be taken by the kernel; later ones fail.
    for (int attempt = 0; attempt < 50 && error == 0; ++attempt) {
        static_cast<void>(socket.SendString(chunk));
        error = socket.LastError();
    }
    EXPECT_EQ(error, 10054);
}

// --- connecting ----------------------------------------------------------------

class RefusedTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusedTest, ClosedPortGives10061) {
    const std::string port = test::ClosedPort();
    TTCPBlockSocket socket;
    socket.SetConnectionTimeout(GetParam());
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("127.0.0.1", port);
    EXPECT_EQ(socket.LastError(), 10061);
    EXPECT_EQ(socket.LastErrorDesc(), "Connection refused");
    EXPECT_EQ(log.Values(THookSocketReason::HR_Error), std::vector<std::string>{"10061,Connection refused"});
    EXPECT_EQ(log.Values(THookSocketReason::HR_Connect), std::vector<std::string>{"127.0.0.1:" + port});
    EXPECT_FALSE(socket.NonBlockMode());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, RefusedTest, ::testing::Values(0, 3000),
                         [](const auto& Info) { return Info.param == 0 ? "Blocking" : "WithTimeout"; });

TEST(TCPBlockSocket, ConnectWithTimeoutSucceedsAndRestoresBlockingMode) {
    TScriptedServer server({Send("220 hi\r\n")});
    TTCPBlockSocket socket;
    socket.SetConnectionTimeout(3000);
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    EXPECT_FALSE(socket.NonBlockMode());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "220 hi");
    EXPECT_EQ(socket.GetRemoteSinIP(), "127.0.0.1");
    EXPECT_EQ(std::to_string(socket.GetRemoteSinPort()), server.Port());
}

TEST(TCPBlockSocket, UnknownHostGives11001WithoutConnecting) {
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("no-such-host.invalid", "25");
    EXPECT_EQ(socket.LastError(), 11001);
    EXPECT_EQ(socket.LastErrorDesc(), "Host not found");
    EXPECT_EQ(socket.Socket(), -1);
    EXPECT_EQ(log.Count(THookSocketReason::HR_SocketCreate), 0);
    EXPECT_EQ(log.Values(THookSocketReason::HR_Connect), std::vector<std::string>{"no-such-host.invalid:25"});
}

TEST(TCPBlockSocket, ConnectReportsItsSteps) {
    TScriptedServer server({});
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_EQ(socket.LastError(), 0);
    socket.CloseSocket();
    using R = THookSocketReason;
    const std::string target = "127.0.0.1:" + server.Port();
    const std::vector<std::pair<R, std::string>> expected = {{R::HR_ResolvingBegin, target},
                                                             {R::HR_ResolvingEnd, target},
                                                             {R::HR_SocketCreate, "IPv4"},
                                                             {R::HR_Connect, target},
                                                             {R::HR_SocketClose, ""}};
    EXPECT_EQ(log.Entries, expected);
}

TEST(TCPBlockSocket, ConnectionTimeoutOnAConnectThatNeverCompletes) {
    // A listener with a full queue leaves further connects unanswered.
    test::TListener listener(AF_INET, 0);
    std::vector<std::unique_ptr<TTCPBlockSocket>> fillers;
    bool stalled = false;
    for (int n = 0; n < 16 && !stalled; ++n) {
        auto filler = std::make_unique<TTCPBlockSocket>();
        filler->SetConnectionTimeout(300);
        filler->Connect("127.0.0.1", listener.Port());
        stalled = filler->LastError() == 10060;
        fillers.push_back(std::move(filler));
    }
    if (!stalled) GTEST_SKIP() << "this kernel completes connects to a full listen queue";
    TTCPBlockSocket socket;
    socket.SetConnectionTimeout(300);
    socket.Connect("127.0.0.1", listener.Port());
    EXPECT_EQ(socket.LastError(), 10060);
    EXPECT_EQ(socket.LastErrorDesc(), "Connection timed out");
    EXPECT_NE(socket.Socket(), -1);  // open until CloseSocket
    EXPECT_FALSE(socket.NonBlockMode());
}

TEST(TCPBlockSocket, IPv6Loopback) {
    if (!test::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
    TScriptedServer server({Send("hello6\r\n")}, AF_INET6);
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("::1", server.Port());
    ASSERT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    EXPECT_TRUE(socket.IP6used());
    EXPECT_EQ(log.Values(THookSocketReason::HR_SocketCreate), std::vector<std::string>{"IPv6"});
    EXPECT_EQ(socket.GetRemoteSinIP(), "::1");
    EXPECT_EQ(socket.RecvString(ReadTimeout), "hello6");
}

TEST(TCPBlockSocket, BindAnyAddressOnClosedSocketDoesNothing) {
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Bind("0.0.0.0", "0");
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(socket.Socket(), -1);
    EXPECT_TRUE(log.Entries.empty());
}

TEST(TCPBlockSocket, CloseTwiceReportsCloseTwiceAndAllowsReconnect) {
    TScriptedServer first({Send("one\r\n")});
    TScriptedServer second({Send("two\r\n")});
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.Connect("127.0.0.1", first.Port());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "one");
    socket.CloseSocket();
    socket.CloseSocket();
    EXPECT_EQ(log.Count(THookSocketReason::HR_SocketClose), 2);
    socket.Connect("127.0.0.1", second.Port());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "two");
}

TEST(TCPBlockSocket, RaiseExceptThrowsAfterTheErrorReport) {
    const std::string port = test::ClosedPort();
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.SetRaiseExcept(true);
    try {
        socket.Connect("127.0.0.1", port);
        FAIL() << "no exception";
    } catch (const ESocketError& error) {
        EXPECT_STREQ(error.what(), "TCP/IP Socket error 10061: Connection refused");
        EXPECT_EQ(error.ErrorCode(), 10061);
        EXPECT_EQ(error.ErrorMessage(), "Connection refused");
    }
    EXPECT_EQ(log.Count(THookSocketReason::HR_Error), 1);
    EXPECT_EQ(log.Count(THookSocketReason::HR_Connect), 0);
}

// --- stop flag, counts, bandwidth ----------------------------------------------

TEST(TCPBlockSocket, StopFlagAbortsTheNextReadAndSendWith10053) {
    TScriptedServer server({Send("data\r\n")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    socket.SetStopFlag(true);
    EXPECT_EQ(socket.RecvString(ReadTimeout), "");
    EXPECT_EQ(socket.LastError(), 10053);
    EXPECT_EQ(socket.LastErrorDesc(), "Software caused connection abort");
    EXPECT_FALSE(socket.StopFlag());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "data");  // nothing was lost
    socket.SetStopFlag(true);
    EXPECT_EQ(socket.SendString("x"), 0);
    EXPECT_EQ(socket.LastError(), 10053);
}

TEST(TCPBlockSocket, StopFlagEndsAHeartbeatWait) {
    TScriptedServer server({Expect("bye")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    int beats = 0;
    socket.SetHeartbeatRate(20);
    socket.SetOnHeartbeat([&beats](TBlockSocket& Sender) {
        if (++beats == 3) Sender.SetStopFlag(true);
    });
    EXPECT_FALSE(socket.CanRead(60000));
    EXPECT_EQ(beats, 3);
    EXPECT_FALSE(socket.StopFlag());
    socket.SetHeartbeatRate(0);
    static_cast<void>(socket.SendString("bye"));
}

TEST(TCPBlockSocket, SendBandwidthLimitWaitsBetweenPieces) {
    const std::string data(3000, 'b');
    TScriptedServer server({Expect(data)});
    TTCPBlockSocket socket;
    TStatusLog log;
    log.Attach(socket);
    socket.SetSendMaxChunk(1000);
    socket.SetMaxSendBandwidth(10000);  // 1000 bytes take 100 ms
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.SendString(data), 3000);
    EXPECT_EQ(log.Count(THookSocketReason::HR_WriteCount), 3);
    EXPECT_EQ(log.Count(THookSocketReason::HR_Wait), 2);
    for (const std::string& wait : log.Values(THookSocketReason::HR_Wait)) {
        EXPECT_GT(std::stoi(wait), 0);
        EXPECT_LE(std::stoi(wait), 100);
    }
    socket.CloseSocket();
    server.Join();
    EXPECT_EQ(server.Received(), data);
}

TEST(TCPBlockSocket, ReadFilterAndMonitorSeeTheBytes) {
    TScriptedServer server({Send("hello\r\n"), Expect("out")});
    TTCPBlockSocket socket;
    std::string monitored;
    socket.SetOnMonitor([&monitored](TBlockSocket&, bool Writing, const void* Buffer, int Len) {
        monitored += (Writing ? "W:" : "R:") + std::string(static_cast<const char*>(Buffer), Len) + "|";
    });
    socket.SetOnReadFilter([](TBlockSocket&, std::string& Value) {
        for (char& c : Value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvString(ReadTimeout), "HELLO");
    static_cast<void>(socket.SendString("out"));
    EXPECT_EQ(monitored, "R:hello\r\n|W:out|");
}

// --- counted reads -------------------------------------------------------------

TEST(TCPBlockSocket, RecvBufferStrOfZeroReturnsAtOnce) {
    TTCPBlockSocket socket;
    EXPECT_EQ(socket.RecvBufferStr(0, ReadTimeout), "");
    EXPECT_EQ(socket.LastError(), 0);
}

TEST(TCPBlockSocket, RecvBufferStrShortOfBytesTimesOutAndKeepsThem) {
    TScriptedServer server({Send("abc"), Expect("bye")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RecvBufferStr(5, 300), "");
    EXPECT_EQ(socket.LastError(), 10060);
    EXPECT_EQ(socket.LineBuffer(), "abc");
    static_cast<void>(socket.SendString("bye"));
}

TEST(TCPBlockSocket, RecvBufferExLeavesTheRestInTheLineBuffer) {
    TScriptedServer server({Send("0123456789")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.CanRead(ReadTimeout));
    char buffer[4] = {};
    EXPECT_EQ(socket.RecvBufferEx(buffer, 4, ReadTimeout), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(socket.WaitingDataEx(), static_cast<int>(socket.LineBuffer().size()));
    EXPECT_EQ(socket.RecvBufferStr(6, ReadTimeout), "456789");
}

TEST(TCPBlockSocket, RecvByteAndPeekByte) {
    TScriptedServer server({Send("XY")});
    TTCPBlockSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.PeekByte(ReadTimeout), 'X');
    EXPECT_EQ(socket.RecvByte(ReadTimeout), 'X');
    EXPECT_EQ(socket.RecvByte(ReadTimeout), 'Y');
}

// --- TLS routing without a TLS plug-in -----------------------------------------

TEST(TCPBlockSocket, WithoutTLSPluginHandshakeFailsWith10091AndItsText) {
    TScriptedServer server({});
    TTCPBlockSocket socket(&CreateSSLNone);
    socket.Connect("127.0.0.1", server.Port());
    socket.SSLDoConnect();
    EXPECT_EQ(socket.LastError(), 10091);
    EXPECT_EQ(socket.LastErrorDesc(), "SSL/TLS support is not compiled!");
    EXPECT_FALSE(socket.SSL().SSLEnabled());
    EXPECT_EQ(socket.SSL().LibName(), "tls_none");
    EXPECT_FALSE(socket.SSLAcceptConnection());
    EXPECT_EQ(socket.LastError(), 10091);
    // Closing after an error skips the orderly shutdown and keeps the error.
    socket.CloseSocket();
    EXPECT_EQ(socket.LastError(), 10091);
}

// A peer that stops reading: with a send time-out the writer gives up once no room
// comes in time, instead of waiting for good.
TEST(TCPBlockSocket, SendTimeoutEndsAWriteThePeerNeverReads) {
    test::TListener listener;
    TTCPBlockSocket sock;
    sock.SetSendTimeout(300);
    sock.SetNonblockSendTimeout(0);
    sock.Connect("127.0.0.1", listener.Port());
    ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorDesc();
    const int peer = listener.AcceptOne(5000);  // taken, never read
    ASSERT_GE(peer, 0);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64 && sock.LastError() == 0; ++i) static_cast<void>(sock.SendString(block));
    EXPECT_EQ(sock.LastError(), WSAETIMEDOUT);
    EXPECT_EQ(sock.LastErrorDesc(), "Connection timed out");
    ::close(peer);
}

}  // namespace
}  // namespace tandrel::net

// --- server side and counted transfers ------------------------------------------

namespace tandrel::net {
namespace {

/// A listening TTCPBlockSocket on loopback with one connected client and the
/// accepted peer.
class ConnectedPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        FServer.Bind("127.0.0.1", "0");
        ASSERT_EQ(FServer.LastError(), 0) << FServer.LastErrorDesc();
        FServer.Listen();
        ASSERT_EQ(FServer.LastError(), 0) << FServer.LastErrorDesc();
        FClient.Connect("127.0.0.1", std::to_string(FServer.GetLocalSinPort()));
        ASSERT_EQ(FClient.LastError(), 0) << FClient.LastErrorDesc();
        ASSERT_TRUE(FServer.CanRead(ReadTimeout));
        const int handle = FServer.Accept();
        ASSERT_EQ(FServer.LastError(), 0) << FServer.LastErrorDesc();
        FPeer.SetSocket(handle);
    }

    TTCPBlockSocket FServer;
    TTCPBlockSocket FClient;
    TTCPBlockSocket FPeer;
};

TEST_F(ConnectedPairTest, AcceptedPeerKnowsBothEnds) {
    EXPECT_EQ(FPeer.GetRemoteSinIP(), "127.0.0.1");
    EXPECT_EQ(FPeer.GetRemoteSinPort(), FClient.GetLocalSinPort());
    EXPECT_EQ(FPeer.GetLocalSinPort(), FServer.GetLocalSinPort());
    static_cast<void>(FClient.SendString("ping\r\n"));
    EXPECT_EQ(FPeer.RecvString(ReadTimeout), "ping");
    static_cast<void>(FPeer.SendString("pong\r\n"));
    EXPECT_EQ(FClient.RecvString(ReadTimeout), "pong");
}

std::string Pattern(std::size_t Size) {
    std::string result(Size, '\0');
    for (std::size_t n = 0; n < Size; ++n) result[n] = static_cast<char>((n * 31 + n / 256) & 0xFF);
    return result;
}

struct TStreamCase {
    const char* Name;
    void (TBlockSocket::*SendStream)(std::istream&);
    void (TBlockSocket::*RecvStream)(std::ostream&, int);
    std::string (*Prefix)(std::size_t);
};

std::string LittleEndianPrefix(std::size_t Size) {
    return {static_cast<char>(Size & 0xFF), static_cast<char>((Size >> 8) & 0xFF),
            static_cast<char>((Size >> 16) & 0xFF), static_cast<char>(Size >> 24)};
}

std::string BigEndianPrefix(std::size_t Size) {
    return {static_cast<char>(Size >> 24), static_cast<char>((Size >> 16) & 0xFF),
            static_cast<char>((Size >> 8) & 0xFF), static_cast<char>(Size & 0xFF)};
}

class StreamTransferTest : public ConnectedPairTest, public ::testing::WithParamInterface<TStreamCase> {};

TEST_P(StreamTransferTest, SizePrefixThenTheBytes) {
    const std::string data = Pattern(200000);
    std::istringstream source(data);
    (FClient.*GetParam().SendStream)(source);
    ASSERT_EQ(FClient.LastError(), 0);
    EXPECT_EQ(FPeer.RecvBufferStr(4, ReadTimeout), GetParam().Prefix(data.size()));
    FPeer.SetLineBuffer(GetParam().Prefix(data.size()) + FPeer.LineBuffer());  // put the prefix back
    std::ostringstream sink;
    (FPeer.*GetParam().RecvStream)(sink, ReadTimeout);
    EXPECT_EQ(FPeer.LastError(), 0);
    EXPECT_EQ(sink.str().size(), data.size());
    EXPECT_TRUE(sink.str() == data);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, StreamTransferTest,
                         ::testing::Values(TStreamCase{"LittleEndian", &TBlockSocket::SendStream,
                                                       &TBlockSocket::RecvStream, &LittleEndianPrefix},
                                           TStreamCase{"BigEndian", &TBlockSocket::SendStreamBE,
                                                       &TBlockSocket::RecvStreamBE, &BigEndianPrefix}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ConnectedPairTest, EmptyStreamSendsOnlyItsSize) {
    std::istringstream source("");
    FClient.SendStreamBE(source);
    std::ostringstream sink;
    FPeer.RecvStreamBE(sink, ReadTimeout);
    EXPECT_EQ(FPeer.LastError(), 0);
    EXPECT_EQ(sink.str(), "");
    static_cast<void>(FClient.SendString("after"));
    EXPECT_EQ(FPeer.RecvPacket(ReadTimeout), "after");
}

TEST_F(ConnectedPairTest, RawStreamEndsWhenThePeerCloses) {
    const std::string data = Pattern(100000);
    std::istringstream source(data);
    FClient.SendStreamRaw(source);
    FClient.CloseSocket();
    std::ostringstream sink;
    FPeer.RecvStreamRaw(sink, ReadTimeout);
    EXPECT_EQ(FPeer.LastError(), 10101);
    EXPECT_EQ(sink.str().size(), data.size());
    EXPECT_TRUE(sink.str() == data);
}

TEST_F(ConnectedPairTest, IntegersBytesAndBlocks) {
    FClient.SendInteger(-2);
    FClient.SendByte(0x7F);
    FClient.SendBlock(std::string("blk\0x", 5));
    EXPECT_EQ(FPeer.RecvInteger(ReadTimeout), -2);
    EXPECT_EQ(FPeer.RecvByte(ReadTimeout), 0x7F);
    EXPECT_EQ(FPeer.RecvBlock(ReadTimeout), std::string("blk\0x", 5));
    EXPECT_EQ(FPeer.LastError(), 0);
}

TEST_F(ConnectedPairTest, ReceiveBandwidthLimitReportsWaits) {
    TStatusLog log;
    log.Attach(FPeer);
    FPeer.SetMaxRecvBandwidth(20000);
    const std::string data = Pattern(4000);
    static_cast<void>(FClient.SendString(data));
    ASSERT_TRUE(FPeer.CanRead(ReadTimeout));
    std::string got;
    // Platform reads of 1000 bytes: the limit spaces them 50 ms apart.
    while (got.size() < data.size() && FPeer.LastError() == 0) {
        char buffer[1000];
        const int count = FPeer.RecvBuffer(buffer, sizeof buffer);
        got.append(buffer, static_cast<std::size_t>(std::max(count, 0)));
    }
    EXPECT_TRUE(got == data);
    EXPECT_GE(log.Count(THookSocketReason::HR_Wait), 1);
}

TEST_F(ConnectedPairTest, GroupCanReadFindsTheReadySockets) {
    TTCPBlockSocket idle;
    idle.Connect("127.0.0.1", std::to_string(FServer.GetLocalSinPort()));
    static_cast<void>(FClient.SendString("x"));
    std::vector<TBlockSocket*> ready;
    ASSERT_TRUE(TBlockSocket::GroupCanRead({&idle, &FPeer}, ReadTimeout, ready));
    EXPECT_EQ(ready, std::vector<TBlockSocket*>{&FPeer});
}

TEST_F(ConnectedPairTest, PurgeDiscardsWhatIsReadable) {
    static_cast<void>(FClient.SendString("junk\r\nmore"));
    ASSERT_TRUE(FPeer.CanRead(ReadTimeout));
    FPeer.SetLineBuffer("old");
    FPeer.Purge();
    EXPECT_EQ(FPeer.LastError(), 0);
    EXPECT_EQ(FPeer.LineBuffer(), "");
    EXPECT_EQ(FPeer.WaitingData(), 0);
}

TEST_F(ConnectedPairTest, CloseFlushesThePeerSeesTheEnd) {
    static_cast<void>(FClient.SendString("last words\r\n"));
    FClient.CloseSocket();
    EXPECT_EQ(FPeer.RecvString(ReadTimeout), "last words");
    EXPECT_EQ(FPeer.RecvString(ReadTimeout), "");
    EXPECT_EQ(FPeer.LastError(), 10101);
}

TEST(TCPBlockSocket, QueuedOptionsApplyWhenTheHandleIsMade) {
    TTCPBlockSocket socket;
    socket.SetSizeRecvBuffer(65536);
    socket.SetNoDelay(true);
    socket.EnableReuse(true);
    bool created = false;
    socket.SetOnCreateSocket([&created](TBlockSocket& Sender) {
        created = true;
        EXPECT_GE(Sender.SizeRecvBuffer(), 65536);
    });
    socket.Bind("127.0.0.1", "0");
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_TRUE(created);
    EXPECT_GE(socket.SizeRecvBuffer(), 65536);
}

}  // namespace
}  // namespace tandrel::net

// --- HTTP CONNECT tunnel ------------------------------------------------------------

namespace tandrel::net {
namespace {

/// tinyproxy on a loopback port, with basic authentication or without.
test::TProxyServer Tinyproxy(const std::string& User, const std::string& Password) {
    return test::TProxyServer(
        {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}, "tinyproxy",
        [&](int Port, const test::TTempDir&) {
            std::string config = "Port " + std::to_string(Port) +
                                 "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n";
            if (!User.empty()) config += "BasicAuth " + User + " " + Password + "\n";
            return config;
        },
        [](const std::string& Program, const std::string& File) {
            return std::vector<std::string>{Program, "-d", "-c", File};
        });
}

struct TTunnelCase {
    const char* Name;
    const char* ProxyUser;  // empty: the proxy asks for nothing
    const char* User;
    const char* Password;
    bool TargetListens;
    int Error;
};

class HTTPTunnelTest : public ::testing::TestWithParam<TTunnelCase> {};

TEST_P(HTTPTunnelTest, ConnectsThroughTinyproxy) {
    const TTunnelCase& row = GetParam();
    const test::TProxyServer proxy = Tinyproxy(row.ProxyUser, "tunnel-pw");
    if (!proxy.Up()) GTEST_SKIP() << "tinyproxy (package tinyproxy) is missing or did not start";
    auto target = std::make_unique<TScriptedServer>(
        std::vector<test::TStep>{Send("220 tunnel\r\n"), Expect("QUIT\r\n")});
    const std::string targetPort = row.TargetListens ? target->Port() : test::ClosedPort();
    TTCPBlockSocket socket;
    socket.SetHTTPTunnelIP("127.0.0.1");
    socket.SetHTTPTunnelPort(proxy.Port());
    socket.SetHTTPTunnelUser(row.User);
    socket.SetHTTPTunnelPass(row.Password);
    socket.Connect("127.0.0.1", targetPort);
    EXPECT_EQ(socket.LastError(), row.Error) << socket.LastErrorDesc();
    EXPECT_EQ(socket.HTTPTunnel(), row.Error == 0);
    if (row.Error == 0) {
        EXPECT_EQ(socket.GetRemoteSinIP(), "127.0.0.1");
        EXPECT_EQ(std::to_string(socket.GetRemoteSinPort()), targetPort);
        EXPECT_EQ(socket.RecvString(ReadTimeout), "220 tunnel");
        static_cast<void>(socket.SendString("QUIT\r\n"));
        socket.CloseSocket();
        target->Join();
        EXPECT_EQ(target->Received(), "QUIT\r\n");
    } else {
        EXPECT_EQ(socket.LastErrorDesc(), "Connection refused");
        socket.CloseSocket();
        TTCPBlockSocket unblock;  // lets the unused scripted server finish
        unblock.Connect("127.0.0.1", target->Port());
        static_cast<void>(unblock.SendString("QUIT\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tinyproxy, HTTPTunnelTest,
    ::testing::Values(TTunnelCase{"Open", "", "", "", true, 0},
                      TTunnelCase{"WithLogin", "tunneluser", "tunneluser", "tunnel-pw", true, 0},
                      TTunnelCase{"WrongPassword", "tunneluser", "tunneluser", "wrong", true, 10061},
                      TTunnelCase{"NoLogin", "tunneluser", "", "", true, 10061},
                      TTunnelCase{"TargetRefuses", "", "", "", false, 10061}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, TunnelRequestIsExact) {
    // A scripted proxy records the request and grants it.
    TScriptedServer proxy({Expect("\r\n\r\n"), Send("HTTP/1.0 200 Connection established\r\n\r\n")});
    TTCPBlockSocket socket;
    socket.SetHTTPTunnelIP("127.0.0.1");
    socket.SetHTTPTunnelPort(proxy.Port());
    socket.SetHTTPTunnelUser("Aladdin");
    socket.SetHTTPTunnelPass("open sesame");
    socket.Connect("2001:db8::25", "smtp");
    EXPECT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    EXPECT_TRUE(socket.HTTPTunnel());
    socket.CloseSocket();
    proxy.Join();
    EXPECT_EQ(proxy.Received(),
              "CONNECT [2001:db8::25]:25 HTTP/1.0\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

}  // namespace
}  // namespace tandrel::net
