#include "net/TCPBlockSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "net/tests/LoopbackServer.h"
#include "net/tests/ProxyProcess.h"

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
    int Result = 0;
    for (const auto& Entry : Entries)
      Result += Entry.first == Reason ? 1 : 0;
    return Result;
  }
  [[nodiscard]] std::vector<std::string> Values(THookSocketReason Reason) const {
    std::vector<std::string> Result;
    for (const auto& Entry : Entries)
      if (Entry.first == Reason)
        Result.push_back(Entry.second);
    return Result;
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
  const TLineCase& Case = GetParam();
  TScriptedServer Server(Case.Script);
  TTCPBlockSocket Socket;
  Socket.SetConvertLineEnd(Case.ConvertLineEnd);
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Socket.LastError(), 0) << Socket.LastErrorDesc();
  for (const std::string& Expected : Case.Lines) {
    EXPECT_EQ(Socket.RecvString(ReadTimeout), Expected);
    EXPECT_EQ(Socket.LastError(), 0) << Socket.LastErrorDesc();
  }
  EXPECT_EQ(Socket.LineBuffer(), "");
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
    {"ConvertCRLFSplitOverPackets", {Send("A\r"), Pause(100), Send("\n"), Pause(100), Send("B\n")}, true, {"A", "B"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, RecvStringTest, ::testing::ValuesIn(LineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, SecondLineOfAPacketNeedsNoPlatformRead) {
  TScriptedServer Server({Send("A\r\nB\r\n")});
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Socket.RecvString(ReadTimeout), "A");
  const int ReadsAfterFirst = Log.Count(THookSocketReason::HR_ReadCount);
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "B");
  EXPECT_EQ(Log.Count(THookSocketReason::HR_ReadCount), ReadsAfterFirst);
}

TEST(TCPBlockSocket, OtherTerminatorSplitOverPackets) {
  TScriptedServer Server({Send("abc<en"), Pause(100), Send("d>rest")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvTerminated(ReadTimeout, "<end>"), "abc");
  EXPECT_EQ(Socket.LastError(), 0);
  EXPECT_EQ(Socket.RecvPacket(ReadTimeout), "rest");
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
  TScriptedServer Server({Send("12345\r\n12\r\nabcdefgh")});
  TTCPBlockSocket Socket;
  Socket.SetMaxLineLength(GetParam().MaxLineLength);
  Socket.Connect("127.0.0.1", Server.Port());
  // Let the whole packet arrive so that one read takes it.
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  for (const std::string& Expected : GetParam().Lines) {
    EXPECT_EQ(Socket.RecvString(ReadTimeout), Expected);
    EXPECT_EQ(Socket.LastError(), 0);
  }
  // The third line never ends (the peer waits): it is over the limit, or it
  // runs into the time-out.
  EXPECT_EQ(Socket.RecvString(300), "");
  EXPECT_EQ(Socket.LastError(), GetParam().Error);
  if (GetParam().Error == 10055) {
    EXPECT_EQ(Socket.LastErrorDesc(), "No Buffer space available");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MaxLineLengthTest,
    ::testing::Values(TMaxLineCase{"NoLimit", 0, {"12345", "12"}, 10060},
                      // The packet is far longer than the limit: only each line counts.
                      TMaxLineCase{"AtTheLongestLine", 8, {"12345", "12"}, 10060},
                      TMaxLineCase{"BelowTheUnendedLine", 7, {"12345", "12"}, 10055},
                      TMaxLineCase{"BelowTheFirstLine", 4, {}, 10055}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, LineOverTheLimitStaysInTheLineBuffer) {
  TScriptedServer Server({Send("123456\r\nab\r\n")});
  TTCPBlockSocket Socket;
  Socket.SetMaxLineLength(5);
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "");
  EXPECT_EQ(Socket.LastError(), 10055);
  EXPECT_EQ(Socket.LineBuffer(), "123456\r\nab\r\n");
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
  TScriptedServer Server({Send("AB"), Pause(400), Send("CD"), Pause(400), Send("EF"),
                          Pause(400), Send("\r\n")});
  TTCPBlockSocket Socket;
  Socket.SetInterPacketTimeout(GetParam().InterPacketTimeout);
  Socket.Connect("127.0.0.1", Server.Port());
  const std::string Line = Socket.RecvString(GetParam().Timeout);
  EXPECT_EQ(Socket.LastError(), GetParam().Error);
  if (GetParam().Error == 0) {
    EXPECT_EQ(Line, "ABCDEF");
  } else {
    EXPECT_EQ(Line, "");
    // What came stays for the next read.
    EXPECT_EQ(Socket.LineBuffer().substr(0, 2), "AB");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SlowSenderTest,
    ::testing::Values(TSlowCase{"InterPacket", true, 900, 0},
                      TSlowCase{"WholeLine", false, 900, 10060},
                      TSlowCase{"WholeLineWithoutLimit", false, -1, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- reading against a deadline -------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST(RecvStringUntil, TricklingLineMissesItsDeadline) {
  // Each pause is shorter than the time given, the whole line takes longer.
  TScriptedServer Server({Send("AB"), Pause(200), Send("CD"), Pause(200), Send("EF"),
                          Pause(200), Send("\r\n")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvStringUntil(Clock::now() + std::chrono::milliseconds(300)), "");
  EXPECT_EQ(Socket.LastError(), 10060);
  EXPECT_EQ(Socket.LineBuffer().substr(0, 2), "AB");
  // What came stays: the line completes on a later read.
  EXPECT_EQ(Socket.RecvStringUntil(Clock::now() + std::chrono::milliseconds(ReadTimeout)), "ABCDEF");
  EXPECT_EQ(Socket.LastError(), 0);
}

TEST(RecvStringUntil, LineAlreadyHereIsReadAfterTheDeadline) {
  TScriptedServer Server({Send("A\r\nB\r\n")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Socket.RecvString(ReadTimeout), "A");
  EXPECT_EQ(Socket.RecvStringUntil(Clock::now() - std::chrono::seconds(1)), "B");
  EXPECT_EQ(Socket.LastError(), 0);
  EXPECT_EQ(Socket.RecvStringUntil(Clock::now() - std::chrono::seconds(1)), "");
  EXPECT_EQ(Socket.LastError(), 10060);
}

TEST(RecvStringUntil, NoLimitWaitsForTheLine) {
  TScriptedServer Server({Pause(200), Send("late\r\n")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvStringUntil(Clock::time_point::max()), "late");
  EXPECT_EQ(Socket.LastError(), 0);
}

// --- bytes nobody asked for ------------------------------------------------------------

TEST(Unread, SeesTheNextLineOfAPacketAndNothingElse) {
  TScriptedServer Server({Send("one\r\ntwo\r\n"), Expect("go"), Send("three\r\n")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "one");
  EXPECT_TRUE(Socket.Unread());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "two");
  EXPECT_FALSE(Socket.Unread());
  EXPECT_EQ(Socket.LastError(), 0);
  static_cast<void>(Socket.SendString("go"));
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  EXPECT_TRUE(Socket.Unread());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "three");
}

TEST(Unread, RestOfALineEndIsNoNewLine) {
  // A lone CR ends the line; its LF comes in the next packet.
  TScriptedServer Server({Send("250 ok\r"), Pause(100), Send("\n")});
  TTCPBlockSocket Socket;
  Socket.SetConvertLineEnd(true);
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "250 ok");
  Server.Join();
  EXPECT_FALSE(Socket.Unread());
  EXPECT_EQ(Socket.LineBuffer(), "");
}

TEST(Unread, ClosedPeerLeavesNoErrorBehind) {
  TScriptedServer Server({Close()});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  Server.Join();
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  EXPECT_FALSE(Socket.Unread());
  EXPECT_EQ(Socket.LastError(), 0);
}

struct TPeerEndCase {
  const char* Name;
  test::TStep End;
  int Error;
  const char* Text;
};

class PeerEndTest : public ::testing::TestWithParam<TPeerEndCase> {};

TEST_P(PeerEndTest, OrderlyCloseIsNoReset) {
  TScriptedServer Server({Send("partial"), Pause(100), GetParam().End});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "");
  EXPECT_EQ(Socket.LastError(), GetParam().Error);
  EXPECT_EQ(Socket.LastErrorDesc(), GetParam().Text);
  EXPECT_EQ(Socket.LineBuffer(), "partial");
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerEndTest,
                         ::testing::Values(TPeerEndCase{"Closed", Close(), 10101, "Disconnect"},
                                           TPeerEndCase{"Reset", test::Reset(), 10054,
                                                        "Connection reset by peer"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TCPBlockSocket, SilentPeerTimesOut) {
  TScriptedServer Server({Expect("bye")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvString(100), "");
  EXPECT_EQ(Socket.LastError(), 10060);
  EXPECT_EQ(Socket.LastErrorDesc(), "Connection timed out");
  static_cast<void>(Socket.SendString("bye"));
}

TEST(TCPBlockSocket, SendStringReachesThePeerWhole) {
  std::string Big(300000, '\0');
  for (std::size_t N = 0; N < Big.size(); ++N)
    Big[N] = static_cast<char>(N * 7);
  TScriptedServer Server({Expect(Big.substr(Big.size() - 64))});
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.SetNoDelay(true);
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.SendString(Big), static_cast<int>(Big.size()));
  EXPECT_EQ(Socket.LastError(), 0);
  EXPECT_EQ(Socket.SendCounter(), static_cast<std::int64_t>(Big.size()));
  // Pieces of at most SendMaxChunk bytes.
  for (const std::string& Count : Log.Values(THookSocketReason::HR_WriteCount))
    EXPECT_LE(std::stoi(Count), 65536);
  Socket.CloseSocket();
  Server.Join();
  EXPECT_EQ(Server.Received().size(), Big.size());
  EXPECT_TRUE(Server.Received() == Big);
}

TEST(TCPBlockSocket, SendToClosedPeerReportsResetInsteadOfDying) {
  TScriptedServer Server({Close()});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  Server.Join();
  const std::string Chunk(65536, 'x');
  int Error = 0;
  // The first sends may still be taken by the kernel; later ones fail.
  for (int Try = 0; Try < 50 && Error == 0; ++Try) {
    static_cast<void>(Socket.SendString(Chunk));
    Error = Socket.LastError();
  }
  EXPECT_EQ(Error, 10054);
}

// --- connecting ----------------------------------------------------------------

class RefusedTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusedTest, ClosedPortGives10061) {
  const std::string Port = test::ClosedPort();
  TTCPBlockSocket Socket;
  Socket.SetConnectionTimeout(GetParam());
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("127.0.0.1", Port);
  EXPECT_EQ(Socket.LastError(), 10061);
  EXPECT_EQ(Socket.LastErrorDesc(), "Connection refused");
  EXPECT_EQ(Log.Values(THookSocketReason::HR_Error), std::vector<std::string>{"10061,Connection refused"});
  EXPECT_EQ(Log.Values(THookSocketReason::HR_Connect), std::vector<std::string>{"127.0.0.1:" + Port});
  EXPECT_FALSE(Socket.NonBlockMode());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, RefusedTest, ::testing::Values(0, 3000),
                         [](const auto& Info) { return Info.param == 0 ? "Blocking" : "WithTimeout"; });

TEST(TCPBlockSocket, ConnectWithTimeoutSucceedsAndRestoresBlockingMode) {
  TScriptedServer Server({Send("220 hi\r\n")});
  TTCPBlockSocket Socket;
  Socket.SetConnectionTimeout(3000);
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.LastError(), 0) << Socket.LastErrorDesc();
  EXPECT_FALSE(Socket.NonBlockMode());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "220 hi");
  EXPECT_EQ(Socket.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(std::to_string(Socket.GetRemoteSinPort()), Server.Port());
}

TEST(TCPBlockSocket, UnknownHostGives11001WithoutConnecting) {
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("no-such-host.invalid", "25");
  EXPECT_EQ(Socket.LastError(), 11001);
  EXPECT_EQ(Socket.LastErrorDesc(), "Host not found");
  EXPECT_EQ(Socket.Socket(), -1);
  EXPECT_EQ(Log.Count(THookSocketReason::HR_SocketCreate), 0);
  EXPECT_EQ(Log.Values(THookSocketReason::HR_Connect), std::vector<std::string>{"no-such-host.invalid:25"});
}

TEST(TCPBlockSocket, ConnectReportsItsSteps) {
  TScriptedServer Server({});
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Socket.LastError(), 0);
  Socket.CloseSocket();
  using R = THookSocketReason;
  const std::string Target = "127.0.0.1:" + Server.Port();
  const std::vector<std::pair<R, std::string>> Expected = {
      {R::HR_ResolvingBegin, Target}, {R::HR_ResolvingEnd, Target}, {R::HR_SocketCreate, "IPv4"},
      {R::HR_Connect, Target},        {R::HR_SocketClose, ""}};
  EXPECT_EQ(Log.Entries, Expected);
}

TEST(TCPBlockSocket, ConnectionTimeoutOnAConnectThatNeverCompletes) {
  // A listener with a full queue leaves further connects unanswered.
  test::TListener Listener(AF_INET, 0);
  std::vector<std::unique_ptr<TTCPBlockSocket>> Fillers;
  bool Stalled = false;
  for (int N = 0; N < 16 && !Stalled; ++N) {
    auto Filler = std::make_unique<TTCPBlockSocket>();
    Filler->SetConnectionTimeout(300);
    Filler->Connect("127.0.0.1", Listener.Port());
    Stalled = Filler->LastError() == 10060;
    Fillers.push_back(std::move(Filler));
  }
  if (!Stalled)
    GTEST_SKIP() << "this kernel completes connects to a full listen queue";
  TTCPBlockSocket Socket;
  Socket.SetConnectionTimeout(300);
  Socket.Connect("127.0.0.1", Listener.Port());
  EXPECT_EQ(Socket.LastError(), 10060);
  EXPECT_EQ(Socket.LastErrorDesc(), "Connection timed out");
  EXPECT_NE(Socket.Socket(), -1);  // open until CloseSocket
  EXPECT_FALSE(Socket.NonBlockMode());
}

TEST(TCPBlockSocket, IPv6Loopback) {
  if (!test::HasIPv6Loopback())
    GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  TScriptedServer Server({Send("hello6\r\n")}, AF_INET6);
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("::1", Server.Port());
  ASSERT_EQ(Socket.LastError(), 0) << Socket.LastErrorDesc();
  EXPECT_TRUE(Socket.IP6used());
  EXPECT_EQ(Log.Values(THookSocketReason::HR_SocketCreate), std::vector<std::string>{"IPv6"});
  EXPECT_EQ(Socket.GetRemoteSinIP(), "::1");
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "hello6");
}

TEST(TCPBlockSocket, BindAnyAddressOnClosedSocketDoesNothing) {
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Bind("0.0.0.0", "0");
  EXPECT_EQ(Socket.LastError(), 0);
  EXPECT_EQ(Socket.Socket(), -1);
  EXPECT_TRUE(Log.Entries.empty());
}

TEST(TCPBlockSocket, CloseTwiceReportsCloseTwiceAndAllowsReconnect) {
  TScriptedServer First({Send("one\r\n")});
  TScriptedServer Second({Send("two\r\n")});
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.Connect("127.0.0.1", First.Port());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "one");
  Socket.CloseSocket();
  Socket.CloseSocket();
  EXPECT_EQ(Log.Count(THookSocketReason::HR_SocketClose), 2);
  Socket.Connect("127.0.0.1", Second.Port());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "two");
}

TEST(TCPBlockSocket, RaiseExceptThrowsAfterTheErrorReport) {
  const std::string Port = test::ClosedPort();
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.SetRaiseExcept(true);
  try {
    Socket.Connect("127.0.0.1", Port);
    FAIL() << "no exception";
  } catch (const ESocketError& Error) {
    EXPECT_STREQ(Error.what(), "TCP/IP Socket error 10061: Connection refused");
    EXPECT_EQ(Error.ErrorCode(), 10061);
    EXPECT_EQ(Error.ErrorMessage(), "Connection refused");
  }
  EXPECT_EQ(Log.Count(THookSocketReason::HR_Error), 1);
  EXPECT_EQ(Log.Count(THookSocketReason::HR_Connect), 0);
}

// --- stop flag, counts, bandwidth ----------------------------------------------

TEST(TCPBlockSocket, StopFlagAbortsTheNextReadAndSendWith10053) {
  TScriptedServer Server({Send("data\r\n")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  Socket.SetStopFlag(true);
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "");
  EXPECT_EQ(Socket.LastError(), 10053);
  EXPECT_EQ(Socket.LastErrorDesc(), "Software caused connection abort");
  EXPECT_FALSE(Socket.StopFlag());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "data");  // nothing was lost
  Socket.SetStopFlag(true);
  EXPECT_EQ(Socket.SendString("x"), 0);
  EXPECT_EQ(Socket.LastError(), 10053);
}

TEST(TCPBlockSocket, StopFlagEndsAHeartbeatWait) {
  TScriptedServer Server({Expect("bye")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  int Beats = 0;
  Socket.SetHeartbeatRate(20);
  Socket.SetOnHeartbeat([&Beats](TBlockSocket& Sender) {
    if (++Beats == 3)
      Sender.SetStopFlag(true);
  });
  EXPECT_FALSE(Socket.CanRead(60000));
  EXPECT_EQ(Beats, 3);
  EXPECT_FALSE(Socket.StopFlag());
  Socket.SetHeartbeatRate(0);
  static_cast<void>(Socket.SendString("bye"));
}

TEST(TCPBlockSocket, SendBandwidthLimitWaitsBetweenPieces) {
  const std::string Data(3000, 'b');
  TScriptedServer Server({Expect(Data)});
  TTCPBlockSocket Socket;
  TStatusLog Log;
  Log.Attach(Socket);
  Socket.SetSendMaxChunk(1000);
  Socket.SetMaxSendBandwidth(10000);  // 1000 bytes take 100 ms
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.SendString(Data), 3000);
  EXPECT_EQ(Log.Count(THookSocketReason::HR_WriteCount), 3);
  EXPECT_EQ(Log.Count(THookSocketReason::HR_Wait), 2);
  for (const std::string& Wait : Log.Values(THookSocketReason::HR_Wait)) {
    EXPECT_GT(std::stoi(Wait), 0);
    EXPECT_LE(std::stoi(Wait), 100);
  }
  Socket.CloseSocket();
  Server.Join();
  EXPECT_EQ(Server.Received(), Data);
}

TEST(TCPBlockSocket, ReadFilterAndMonitorSeeTheBytes) {
  TScriptedServer Server({Send("hello\r\n"), Expect("out")});
  TTCPBlockSocket Socket;
  std::string Monitored;
  Socket.SetOnMonitor([&Monitored](TBlockSocket&, bool Writing, const void* Buffer, int Len) {
    Monitored += (Writing ? "W:" : "R:") + std::string(static_cast<const char*>(Buffer), Len) + "|";
  });
  Socket.SetOnReadFilter([](TBlockSocket&, std::string& Value) {
    for (char& C : Value)
      C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  });
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvString(ReadTimeout), "HELLO");
  static_cast<void>(Socket.SendString("out"));
  EXPECT_EQ(Monitored, "R:hello\r\n|W:out|");
}

// --- counted reads -------------------------------------------------------------

TEST(TCPBlockSocket, RecvBufferStrOfZeroReturnsAtOnce) {
  TTCPBlockSocket Socket;
  EXPECT_EQ(Socket.RecvBufferStr(0, ReadTimeout), "");
  EXPECT_EQ(Socket.LastError(), 0);
}

TEST(TCPBlockSocket, RecvBufferStrShortOfBytesTimesOutAndKeepsThem) {
  TScriptedServer Server({Send("abc"), Expect("bye")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.RecvBufferStr(5, 300), "");
  EXPECT_EQ(Socket.LastError(), 10060);
  EXPECT_EQ(Socket.LineBuffer(), "abc");
  static_cast<void>(Socket.SendString("bye"));
}

TEST(TCPBlockSocket, RecvBufferExLeavesTheRestInTheLineBuffer) {
  TScriptedServer Server({Send("0123456789")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  ASSERT_TRUE(Socket.CanRead(ReadTimeout));
  char Buffer[4] = {};
  EXPECT_EQ(Socket.RecvBufferEx(Buffer, 4, ReadTimeout), 4);
  EXPECT_EQ(std::string(Buffer, 4), "0123");
  EXPECT_EQ(Socket.WaitingDataEx(), static_cast<int>(Socket.LineBuffer().size()));
  EXPECT_EQ(Socket.RecvBufferStr(6, ReadTimeout), "456789");
}

TEST(TCPBlockSocket, RecvByteAndPeekByte) {
  TScriptedServer Server({Send("XY")});
  TTCPBlockSocket Socket;
  Socket.Connect("127.0.0.1", Server.Port());
  EXPECT_EQ(Socket.PeekByte(ReadTimeout), 'X');
  EXPECT_EQ(Socket.RecvByte(ReadTimeout), 'X');
  EXPECT_EQ(Socket.RecvByte(ReadTimeout), 'Y');
}

// --- TLS routing without a TLS plug-in -----------------------------------------

TEST(TCPBlockSocket, WithoutTLSPluginHandshakeFailsWith10091AndItsText) {
  TScriptedServer Server({});
  TTCPBlockSocket Socket(&CreateSSLNone);
  Socket.Connect("127.0.0.1", Server.Port());
  Socket.SSLDoConnect();
  EXPECT_EQ(Socket.LastError(), 10091);
  EXPECT_EQ(Socket.LastErrorDesc(), "SSL/TLS support is not compiled!");
  EXPECT_FALSE(Socket.SSL().SSLEnabled());
  EXPECT_EQ(Socket.SSL().LibName(), "tls_none");
  EXPECT_FALSE(Socket.SSLAcceptConnection());
  EXPECT_EQ(Socket.LastError(), 10091);
  // Closing after an error skips the orderly shutdown and keeps the error.
  Socket.CloseSocket();
  EXPECT_EQ(Socket.LastError(), 10091);
}

// A peer that stops reading: with a send time-out the writer gives up once no room
// comes in time, instead of waiting for good.
TEST(TCPBlockSocket, SendTimeoutEndsAWriteThePeerNeverReads) {
  test::TListener Listener;
  TTCPBlockSocket Sock;
  Sock.SetSendTimeout(300);
  Sock.SetNonblockSendTimeout(0);
  Sock.Connect("127.0.0.1", Listener.Port());
  ASSERT_EQ(Sock.LastError(), 0) << Sock.LastErrorDesc();
  const int Peer = Listener.AcceptOne(5000);  // taken, never read
  ASSERT_GE(Peer, 0);
  const std::string Block(1 << 20, 'x');
  for (int i = 0; i < 64 && Sock.LastError() == 0; ++i)
    static_cast<void>(Sock.SendString(Block));
  EXPECT_EQ(Sock.LastError(), WSAETIMEDOUT);
  EXPECT_EQ(Sock.LastErrorDesc(), "Connection timed out");
  ::close(Peer);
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
    Server.Bind("127.0.0.1", "0");
    ASSERT_EQ(Server.LastError(), 0) << Server.LastErrorDesc();
    Server.Listen();
    ASSERT_EQ(Server.LastError(), 0) << Server.LastErrorDesc();
    Client.Connect("127.0.0.1", std::to_string(Server.GetLocalSinPort()));
    ASSERT_EQ(Client.LastError(), 0) << Client.LastErrorDesc();
    ASSERT_TRUE(Server.CanRead(ReadTimeout));
    const int Handle = Server.Accept();
    ASSERT_EQ(Server.LastError(), 0) << Server.LastErrorDesc();
    Peer.SetSocket(Handle);
  }

  TTCPBlockSocket Server;
  TTCPBlockSocket Client;
  TTCPBlockSocket Peer;
};

TEST_F(ConnectedPairTest, AcceptedPeerKnowsBothEnds) {
  EXPECT_EQ(Peer.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(Peer.GetRemoteSinPort(), Client.GetLocalSinPort());
  EXPECT_EQ(Peer.GetLocalSinPort(), Server.GetLocalSinPort());
  static_cast<void>(Client.SendString("ping\r\n"));
  EXPECT_EQ(Peer.RecvString(ReadTimeout), "ping");
  static_cast<void>(Peer.SendString("pong\r\n"));
  EXPECT_EQ(Client.RecvString(ReadTimeout), "pong");
}

std::string Pattern(std::size_t Size) {
  std::string Result(Size, '\0');
  for (std::size_t N = 0; N < Size; ++N)
    Result[N] = static_cast<char>((N * 31 + N / 256) & 0xFF);
  return Result;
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

class StreamTransferTest : public ConnectedPairTest,
                           public ::testing::WithParamInterface<TStreamCase> {};

TEST_P(StreamTransferTest, SizePrefixThenTheBytes) {
  const std::string Data = Pattern(200000);
  std::istringstream Source(Data);
  (Client.*GetParam().SendStream)(Source);
  ASSERT_EQ(Client.LastError(), 0);
  EXPECT_EQ(Peer.RecvBufferStr(4, ReadTimeout), GetParam().Prefix(Data.size()));
  Peer.SetLineBuffer(GetParam().Prefix(Data.size()) + Peer.LineBuffer());  // put the prefix back
  std::ostringstream Sink;
  (Peer.*GetParam().RecvStream)(Sink, ReadTimeout);
  EXPECT_EQ(Peer.LastError(), 0);
  EXPECT_EQ(Sink.str().size(), Data.size());
  EXPECT_TRUE(Sink.str() == Data);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, StreamTransferTest,
    ::testing::Values(TStreamCase{"LittleEndian", &TBlockSocket::SendStream, &TBlockSocket::RecvStream,
                                  &LittleEndianPrefix},
                      TStreamCase{"BigEndian", &TBlockSocket::SendStreamBE, &TBlockSocket::RecvStreamBE,
                                  &BigEndianPrefix}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ConnectedPairTest, EmptyStreamSendsOnlyItsSize) {
  std::istringstream Source("");
  Client.SendStreamBE(Source);
  std::ostringstream Sink;
  Peer.RecvStreamBE(Sink, ReadTimeout);
  EXPECT_EQ(Peer.LastError(), 0);
  EXPECT_EQ(Sink.str(), "");
  static_cast<void>(Client.SendString("after"));
  EXPECT_EQ(Peer.RecvPacket(ReadTimeout), "after");
}

TEST_F(ConnectedPairTest, RawStreamEndsWhenThePeerCloses) {
  const std::string Data = Pattern(100000);
  std::istringstream Source(Data);
  Client.SendStreamRaw(Source);
  Client.CloseSocket();
  std::ostringstream Sink;
  Peer.RecvStreamRaw(Sink, ReadTimeout);
  EXPECT_EQ(Peer.LastError(), 10101);
  EXPECT_EQ(Sink.str().size(), Data.size());
  EXPECT_TRUE(Sink.str() == Data);
}

TEST_F(ConnectedPairTest, IntegersBytesAndBlocks) {
  Client.SendInteger(-2);
  Client.SendByte(0x7F);
  Client.SendBlock(std::string("blk\0x", 5));
  EXPECT_EQ(Peer.RecvInteger(ReadTimeout), -2);
  EXPECT_EQ(Peer.RecvByte(ReadTimeout), 0x7F);
  EXPECT_EQ(Peer.RecvBlock(ReadTimeout), std::string("blk\0x", 5));
  EXPECT_EQ(Peer.LastError(), 0);
}

TEST_F(ConnectedPairTest, ReceiveBandwidthLimitReportsWaits) {
  TStatusLog Log;
  Log.Attach(Peer);
  Peer.SetMaxRecvBandwidth(20000);
  const std::string Data = Pattern(4000);
  static_cast<void>(Client.SendString(Data));
  ASSERT_TRUE(Peer.CanRead(ReadTimeout));
  std::string Got;
  // Platform reads of 1000 bytes: the limit spaces them 50 ms apart.
  while (Got.size() < Data.size() && Peer.LastError() == 0) {
    char Buffer[1000];
    const int Count = Peer.RecvBuffer(Buffer, sizeof Buffer);
    Got.append(Buffer, static_cast<std::size_t>(std::max(Count, 0)));
  }
  EXPECT_TRUE(Got == Data);
  EXPECT_GE(Log.Count(THookSocketReason::HR_Wait), 1);
}

TEST_F(ConnectedPairTest, GroupCanReadFindsTheReadySockets) {
  TTCPBlockSocket Idle;
  Idle.Connect("127.0.0.1", std::to_string(Server.GetLocalSinPort()));
  static_cast<void>(Client.SendString("x"));
  std::vector<TBlockSocket*> Ready;
  ASSERT_TRUE(TBlockSocket::GroupCanRead({&Idle, &Peer}, ReadTimeout, Ready));
  EXPECT_EQ(Ready, std::vector<TBlockSocket*>{&Peer});
}

TEST_F(ConnectedPairTest, PurgeDiscardsWhatIsReadable) {
  static_cast<void>(Client.SendString("junk\r\nmore"));
  ASSERT_TRUE(Peer.CanRead(ReadTimeout));
  Peer.SetLineBuffer("old");
  Peer.Purge();
  EXPECT_EQ(Peer.LastError(), 0);
  EXPECT_EQ(Peer.LineBuffer(), "");
  EXPECT_EQ(Peer.WaitingData(), 0);
}

TEST_F(ConnectedPairTest, CloseFlushesThePeerSeesTheEnd) {
  static_cast<void>(Client.SendString("last words\r\n"));
  Client.CloseSocket();
  EXPECT_EQ(Peer.RecvString(ReadTimeout), "last words");
  EXPECT_EQ(Peer.RecvString(ReadTimeout), "");
  EXPECT_EQ(Peer.LastError(), 10101);
}

TEST(TCPBlockSocket, QueuedOptionsApplyWhenTheHandleIsMade) {
  TTCPBlockSocket Socket;
  Socket.SetSizeRecvBuffer(65536);
  Socket.SetNoDelay(true);
  Socket.EnableReuse(true);
  bool Created = false;
  Socket.SetOnCreateSocket([&Created](TBlockSocket& Sender) {
    Created = true;
    EXPECT_GE(Sender.SizeRecvBuffer(), 65536);
  });
  Socket.Bind("127.0.0.1", "0");
  EXPECT_EQ(Socket.LastError(), 0);
  EXPECT_TRUE(Created);
  EXPECT_GE(Socket.SizeRecvBuffer(), 65536);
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
        std::string Config = "Port " + std::to_string(Port) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n";
        if (!User.empty())
          Config += "BasicAuth " + User + " " + Password + "\n";
        return Config;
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
  const TTunnelCase& Case = GetParam();
  const test::TProxyServer Proxy = Tinyproxy(Case.ProxyUser, "tunnel-pw");
  if (!Proxy.Up())
    GTEST_SKIP() << "tinyproxy (package tinyproxy) is missing or did not start";
  auto Target = std::make_unique<TScriptedServer>(
      std::vector<test::TStep>{Send("220 tunnel\r\n"), Expect("QUIT\r\n")});
  const std::string TargetPort = Case.TargetListens ? Target->Port() : test::ClosedPort();
  TTCPBlockSocket Socket;
  Socket.SetHTTPTunnelIP("127.0.0.1");
  Socket.SetHTTPTunnelPort(Proxy.Port());
  Socket.SetHTTPTunnelUser(Case.User);
  Socket.SetHTTPTunnelPass(Case.Password);
  Socket.Connect("127.0.0.1", TargetPort);
  EXPECT_EQ(Socket.LastError(), Case.Error) << Socket.LastErrorDesc();
  EXPECT_EQ(Socket.HTTPTunnel(), Case.Error == 0);
  if (Case.Error == 0) {
    EXPECT_EQ(Socket.GetRemoteSinIP(), "127.0.0.1");
    EXPECT_EQ(std::to_string(Socket.GetRemoteSinPort()), TargetPort);
    EXPECT_EQ(Socket.RecvString(ReadTimeout), "220 tunnel");
    static_cast<void>(Socket.SendString("QUIT\r\n"));
    Socket.CloseSocket();
    Target->Join();
    EXPECT_EQ(Target->Received(), "QUIT\r\n");
  } else {
    EXPECT_EQ(Socket.LastErrorDesc(), "Connection refused");
    Socket.CloseSocket();
    TTCPBlockSocket Unblock;  // lets the unused scripted server finish
    Unblock.Connect("127.0.0.1", Target->Port());
    static_cast<void>(Unblock.SendString("QUIT\r\n"));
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
  TScriptedServer Proxy({Expect("\r\n\r\n"), Send("HTTP/1.0 200 Connection established\r\n\r\n")});
  TTCPBlockSocket Socket;
  Socket.SetHTTPTunnelIP("127.0.0.1");
  Socket.SetHTTPTunnelPort(Proxy.Port());
  Socket.SetHTTPTunnelUser("Aladdin");
  Socket.SetHTTPTunnelPass("open sesame");
  Socket.Connect("2001:db8::25", "smtp");
  EXPECT_EQ(Socket.LastError(), 0) << Socket.LastErrorDesc();
  EXPECT_TRUE(Socket.HTTPTunnel());
  Socket.CloseSocket();
  Proxy.Join();
  EXPECT_EQ(Proxy.Received(),
            "CONNECT [2001:db8::25]:25 HTTP/1.0\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

}  // namespace
}  // namespace tandrel::net
