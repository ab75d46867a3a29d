// Exchange forms, the opcode-13 and opcode-15 commands and the export frame,
// byte for byte, through the exports.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "TesseraBackEnd.h"
#include "commands/SystemCommands.h"
#include "camera/XuMessage.h"
#include "exports/ConnectionArbitor.h"
#include "support/CameraFixture.h"
#include "support/ExportsFixture.h"
#include "support/Hex.h"
#include "support/Results.h"

namespace {
// Calls the exported functions and compares the bytes they send, the results they return and the
// lines they print. An export takes the process-wide arbiter, connects, sends one message to the
// camera and reads the answer from selector 1, whose status becomes the result. The expected set
// and get are scripted before the call. Other fixtures and helpers take away the camera or hold
// the arbiter, to show which step fails first and what the caller's outputs then contain.
const std::string kConnectFailed = "Connect to Device failed! with HRESULT -2147023729";

// Another thread holds the arbiter until Release(), with a short wait bound so
// that a call which waits for it times out quickly; the bound is put back after.
class ArbiterHeldElsewhere {
 public:
  // Returns only once the other thread owns the arbiter, so the next export called by the test is
  // certain to find it taken. The bound is changed on the shared instance and so applies to every
  // export until Release() puts it back.
  ArbiterHeldElsewhere() : m_arbiter(ConnectionArbitor::GetInstance()) {
    m_arbiter->SetWaitBound(20);
    m_holder = std::thread([this] {
      m_arbiter->WaitForAvailablity();
      m_held = true;
      while (!m_release) std::this_thread::yield();
      m_arbiter->MakeAvailable();
    });
    while (!m_held) std::this_thread::yield();
  }
  ~ArbiterHeldElsewhere() { Release(); }
  void Release() {
    // Release() may be called by the test and again by the destructor; after the join the thread
    // is no longer joinable and the second call does nothing.
    if (!m_holder.joinable()) return;
    // Has to be set before the join, since the holder spins until it sees this flag.
    m_release = true;
    m_holder.join();
    m_arbiter->SetWaitBound(ConnectionArbitor::kDefaultWaitMs);
  }

 private:
  ConnectionArbitor* m_arbiter;
  std::atomic<bool> m_held{false}, m_release{false};
  std::thread m_holder;
};
}  // namespace

class Commands : public WithArbiter<CameraTest> {};

TEST_F(Commands, SystemCommandsSendTheirSubCommandAndReturnTheCameraResult) {
  struct Export {
    int (*fn)();
    const char* name;
    const char* failure;
    int sub;
  } exports[] = {{WriteDebugLogs, "WriteDebugLogs", "WriteDebugLogs failed!", 5},
                 {StartSoftUpdate, "StartSoftUpdate", "StartSoftupdate failed!", 4},
                 {ToggleSSL, "ToggleSSL", "Toggle SSL failed!", 6}};
  for (const Export& e : exports) {
    // The camera's status passes through unchanged once the reply carries opcode 13: 0, 1 and -1
    // come back as they are. The all-zero reply has opcode 0 and so gives E_FAIL, although its
    // status would read as success.
    struct Case {
      Bytes reply;
      int result;
    } cases[] = {{Reply(13, 0), 0},
                 {With(Reply(13, 1), 3, {0x7F}), 1},  // any bParam is accepted
                 {Reply(13, -1), -1},
                 {Bytes(52, 0), static_cast<int>(E_FAIL)}};
    for (const Case& c : cases) {
      // Byte 1 is the opcode and byte 3 the sub-command, the only byte in which these three
      // requests differ.
      Notified(Msg({0, 13, 0, e.sub}), c.reply);
      StdoutCapture out;
      EXPECT_EQ(e.fn(), c.result) << e.name;
      std::vector<std::string> lines;
      // Only negative results are traced, so the result 1 prints nothing.
      if (c.result < 0) {
        lines.push_back(std::string("Function[") + e.name + "]:" + e.failure + " with HRESULT " +
                        std::to_string(c.result));
      }
      EXPECT_EQ(out.Lines(), lines);
    }
  }
}

// Every opcode-13 command and the status query written out as it travels.
TEST_F(Commands, EveryCommandWrittenOutByteForByte) {
  struct Row {
    const char* name;
    std::function<int()> call;
    ULONG selector;
    Bytes request;
  } rows[] = {
      {"WriteDebugLogs", WriteDebugLogs, 14, Hex("00 0d 00 05 ...")},
      {"StartSoftUpdate", StartSoftUpdate, 14, Hex("00 0d 00 04 ...")},
      {"ToggleSSL", ToggleSSL, 14, Hex("00 0d 00 06 ...")},
      // length 4; argument 13 in bytes 8-11; the text from byte 12, ended by a zero
      {"VerifyPassword", [] { return VerifyPassword("1234"); }, 14,
       Hex("04 0d 00 02 | 00 00 00 00 | 0d 00 00 00 | 31 32 33 34 ...")},
      {"SetPassword", [] { return SetPassword("1234"); }, 14,
       Hex("04 0d 00 03 | 00 00 00 00 | 00 00 00 00 | 31 32 33 34 ...")},
      {"SetDeviceTime", [] { return SetDeviceTime("2026-12-23 05:00:00"); }, 14,
       Hex("13 0d 00 00 | 00 00 00 00 | 00 00 00 00 | 32 30 32 36 2d 31 32 2d 32 33 20 30 35 3a 30 30 3a 30 30 ...")},
  };
  // Byte 0 holds the length of the text, as in 0x13 = 19 for the 19 characters of the time.
  // VerifyPassword and SetPassword differ in the sub-command and in byte 8, which is 13 for the
  // first and 0 for the second.
  for (const Row& row : rows) {
    camera->Expect({ExpectSet(row.selector, row.request), GiveGet(1, Hex("00 0d ..."))});
    EXPECT_EQ(row.call(), 0) << row.name;
  }
  // The status query travels on selector 16 with opcode 15 and not on 14, but its answer too is
  // read from selector 1.
  camera->Expect({ExpectSet(16, Hex("00 0f 01 00 ...")), GiveGet(1, Hex("00 0f ..."))});
  int v[4];
  EXPECT_EQ(GetDeviceStatus(&v[0], &v[1], &v[2], &v[3]), 0);
}

TEST_F(Commands, FailedSetReadsNothingAndFailedGetIsTheResult) {
  // No get is scripted after the failing set, as the export must stop there and return the set's
  // error.
  camera->Expect(ExpectSet(14, Msg({0, 13, 0, 6}), results::kAccessDenied));
  StdoutCapture out;
  EXPECT_EQ(ToggleSSL(), results::kAccessDenied);
  camera->Expect(ExpectSet(14, Msg({0, 13, 0, 6})));
  // The reply itself is a good one, yet the get's failure decides the result.
  camera->Expect(GiveGet(1, Reply(13), results::kAccessDenied));
  EXPECT_EQ(ToggleSSL(), results::kAccessDenied);
}

TEST_F(Commands, StatusQueryTakesFourBytesOrKeepsThePresets) {
  struct Case {
    Bytes reply;
    HRESULT get;
    // The order is that of the parameters and not of the reply: status from byte 5, charge from
    // byte 9, result from byte 6, model from byte 40. Thus bytes 3, 1, 100 and 2 come out as {3,
    // 100, 1, 2}. Bytes are unsigned, so 0xFF becomes 255. A wrong opcode or a failed get leaves
    // the presets 1000, 1000, 1000 and 0.
    std::vector<int> values;
    // A get that succeeds with a positive code hands that code on, as the 3 in the third case
    // shows, and the outputs are still filled.
    int result;
  } cases[] = {
      {Msg({0, 15}), S_OK, {0, 0, 0, 0}, 0},
      // status 3 in byte 5, result 1 in byte 6, 100 % in byte 9, model 2 in byte 40
      {Hex("00 0f 00 00 | 00 03 01 ff | 00 64 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"
           " 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 02 ..."),
       S_OK, {3, 100, 1, 2}, 0},
      {Msg({0, 15, 0, 0, 0, 0xFF}), static_cast<HRESULT>(3), {255, 0, 0, 0}, 3},
      {Reply(13), S_OK, {1000, 1000, 1000, 0}, static_cast<int>(E_FAIL)},
      {Msg({0, 15}), results::kAccessDenied, {1000, 1000, 1000, 0}, results::kAccessDenied},
  };
  for (const Case& c : cases) {
    camera->Expect(ExpectSet(16, Msg({0, 15, 1, 0})));
    camera->Expect(GiveGet(1, c.reply, c.get));
    // -9 is neither a preset nor a value in the replies, so an output that was not written would
    // show.
    int v[4] = {-9, -9, -9, -9};
    StdoutCapture out;
    EXPECT_EQ(GetDeviceStatus(&v[0], &v[1], &v[2], &v[3]), c.result);
    EXPECT_EQ(std::vector<int>(v, v + 4), c.values);
    EXPECT_EQ(out.Text(), "");  // no trace of its own for an operation failure
  }
}

TEST_F(Commands, PassCodesCarryAtMost15BytesAndTheWholeLength) {
  const std::string p15 = "ABCDEFGHIJKLMNO", p16 = p15 + "P";
  // Cuts the expected text at 15 bytes, while byte 0 of the message keeps the full length. The
  // 16-character code therefore travels as length 16 with 15 characters, and its last one is
  // dropped.
  auto field = [](const std::string& s) { return Bytes(s.begin(), s.begin() + std::min<size_t>(15, s.size())); };
  struct Case {
    std::string code;
    int length;
  } cases[] = {{p15, 15}, {p16, 16}, {"", 0}};
  for (const Case& c : cases) {
    Notified(With(Msg({c.length, 13, 0, 2, 0, 0, 0, 0, 13}), 12, field(c.code)), Reply(13, 0));
    EXPECT_EQ(VerifyPassword(c.code.c_str()), 0) << c.code;
    Notified(With(Msg({c.length, 13, 0, 3}), 12, field(c.code)), Reply(13, 0));
    EXPECT_EQ(SetPassword(c.code.c_str()), 0) << c.code;
  }
  StdoutCapture out;
  // 17 characters are one too many: the code is refused with E_INVALIDARG, though 16 are accepted
  // and cut.
  EXPECT_EQ(VerifyPassword((p16 + "Q").c_str()), E_INVALIDARG);  // nothing sent
  EXPECT_EQ(SetPassword((p16 + "Q").c_str()), E_INVALIDARG);
  Notified(With(Msg({4, 13, 0, 2, 0, 0, 0, 0, 13}), 12, field("nope")), Reply(13, -5));
  EXPECT_EQ(VerifyPassword("nope"), -5);
  Notified(With(Msg({4, 13, 0, 3}), 12, field("nope")), Reply(13, -6));
  EXPECT_EQ(SetPassword("nope"), -6);
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "Function[VerifyPassword]:Verify Passcode failed! with HRESULT -2147024809",
                             "Function[SetPassword]:SetPasscode! with HRESULT -2147024809",
                             "Function[VerifyPassword]:Verify Passcode failed! with HRESULT -5",
                             "Function[SetPassword]:SetPasscode! with HRESULT -6"}));
  EXPECT_EQ(out.Text().find("nope"), std::string::npos);  // the pass code is never printed
}

TEST_F(Commands, TimeTextFillsAtMost39BytesAndByteZeroIsTheLengthModulo256) {
  auto text = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
  };
  // The sizes lie on both sides of the 39-byte limit and beyond one byte: 45 sends length 45 with
  // 39 characters, and 300 sends 300 - 256 = 44, also with 39. An empty text is still sent, with
  // length 0.
  for (size_t n : {19u, 39u, 45u, 300u, 0u}) {
    std::string t = text(n);
    Bytes field(t.begin(), t.begin() + std::min<size_t>(39, n));
    Notified(With(Msg({static_cast<int>(n % 256), 13, 0, 0}), 12, field), Reply(13, 0));
    EXPECT_EQ(SetDeviceTime(t.c_str()), 0) << n;
  }
  Notified(With(Msg({5, 13}), 12, {'b', 'a', 'd', 'd', 'y'}), Reply(13, -3));
  StdoutCapture out;
  EXPECT_EQ(SetDeviceTime("baddy"), -3);
  // Unlike the pass code commands, a time the camera refuses leaves no trace; only the result
  // tells of it.
  EXPECT_EQ(out.Text(), "");
}

TEST_F(Commands, GetDeviceTypeNeverTracesAndSendsNothing) {
  StdoutCapture out;
  EXPECT_EQ(getDeviceType(), 27922);
  EXPECT_EQ(out.Text(), "");
}

class NoCamera : public WithArbiter<PlatformTest> {};

TEST_F(NoCamera, ExportsReturnTheConnectFailureAndTraceIt) {
  int v[4] = {-9, -9, -9, -9};
  StdoutCapture out;
  EXPECT_EQ(GetDeviceStatus(&v[0], &v[1], &v[2], &v[3]), results::kNotConnected);
  // The presets are written before the connection is tried, so a caller finds them even when there
  // is no camera.
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1000, 1000, 1000, 0}));
  EXPECT_EQ(pushFile("/nonexistent/file"), results::kNotConnected);
  EXPECT_EQ(pullFile_opt("/tmp/x", 0, nullptr), results::kNotConnected);
  EXPECT_EQ(SetDeviceTime("now"), results::kNotConnected);
  // This export turns the connect failure into E_FAIL and, as the list below shows, adds no trace
  // of its own.
  EXPECT_EQ(getDeviceType(), static_cast<int>(E_FAIL));
  std::vector<std::string> traces;
  for (const std::string& line : out.Lines()) {
    // Drops the lines of the connection code below the exports. A find that may only match at
    // position 0 is a test for a prefix.
    if (line.rfind("Function[CVideo", 0) != 0 && line != "Can't find device!!!!") traces.push_back(line);
  }
  EXPECT_EQ(traces, (std::vector<std::string>{"Function[GetDeviceStatus]:" + kConnectFailed,
                                              "Function[pushFile]:" + kConnectFailed,
                                              "Function[pullFile_opt]:" + kConnectFailed,
                                              "Function[SetDeviceTime]:" + kConnectFailed}));
}

TEST_F(NoCamera, ArbiterNotTakenReturnsTheNotTakenResultAndTouchesNothing) {
  ArbiterHeldElsewhere held;
  int v[4] = {-9, -9, -9, -9};
  StdoutCapture out;
  // The result for an arbiter not taken depends on the export: -1 for the status and the device
  // type, -100 for the push and the command. None of them is the connect failure, so the arbiter
  // comes before the camera.
  EXPECT_EQ(GetDeviceStatus(&v[0], &v[1], &v[2], &v[3]), -1);
  // Not even the presets are written before the arbiter is taken.
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{-9, -9, -9, -9}));
  EXPECT_EQ(getDeviceType(), -1);
  EXPECT_EQ(pushFile("x"), -100);
  EXPECT_EQ(ToggleSSL(), -100);
  held.Release();
  const std::string line = "DEBUG:ConnectionArbitor::WaitForAvailablity: Mulex failed with error: 258";
  EXPECT_EQ(out.Lines(), (std::vector<std::string>(4, line)));
}

TEST_F(Commands, StatusWithANullOutputIsRefusedBeforeAnythingElse) {
  // The arbiter is held elsewhere: taking it would print a timeout line.
  ArbiterHeldElsewhere held;
  StdoutCapture out;
  for (int missing = 0; missing < 4; ++missing) {
    int v[4] = {-9, -9, -9, -9};
    int* p[4] = {&v[0], &v[1], &v[2], &v[3]};
    p[missing] = nullptr;
    // E_POINTER instead of -1 shows that the pointers are checked before the wait, and the three
    // valid outputs stay untouched as well.
    EXPECT_EQ(GetDeviceStatus(p[0], p[1], p[2], p[3]), static_cast<int>(E_POINTER)) << missing;
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{-9, -9, -9, -9})) << missing;
  }
  held.Release();
  EXPECT_EQ(out.Text(), "");  // the camera saw nothing either: no rows were scripted
}

TEST_F(Commands, FailedGiveBackMakesTheResultMinus100) {
  // The operation's thread gives the arbiter back early, so the frame's own release fails.
  camera->onRequest = [](int request) {
    // Requests count from 1 and alternate between set and get, so the even ones are gets. The hook
    // must run on the export's own thread, since another thread could not release the mutex.
    if (request % 2 == 0) ConnectionArbitor::GetInstance()->MakeAvailable();  // at each get
  };
  for (int32_t status : {0, -4}) {  // whether the body succeeded or failed
    Notified(Msg({0, 13, 0, 5}), Reply(13, status));
    StdoutCapture out;
    // The failed release outranks the result of the body: both 0 and -4 turn into -100.
    EXPECT_EQ(WriteDebugLogs(), -100) << status;
    if (status == 0) {
      EXPECT_EQ(out.Text(), "");
    }
  }
  camera->onRequest = nullptr;
}

TEST_F(Commands, ConcurrentExportsAreSerialised) {
  std::atomic<int> inFlight{0}, maxInFlight{0};
  // All eight pairs are the same, so it does not matter in which order the threads reach the
  // camera.
  for (int i = 0; i < 8; ++i) Notified(Msg({0, 13, 0, 5}), Reply(13, 0));
  camera->onRequest = [&](int request) {
    // A set opens an exchange, its get closes it; nothing may come between.
    int now = (request % 2 == 1) ? ++inFlight : inFlight--;
    // Keeps the largest count seen. When another thread has changed the maximum, the exchange
    // fails and reloads it into seen, so the loop ends once the maximum is no smaller than this
    // count.
    int seen = maxInFlight;
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    // Makes each request last longer, so that a thread not held back by the arbiter would have
    // time to come in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  StdoutCapture out;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ok += WriteDebugLogs() == 0; });
  for (auto& t : threads) t.join();
  // The hook refers to local variables of this test and must be gone before they are.
  camera->onRequest = nullptr;
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(maxInFlight.load(), 1);
}
