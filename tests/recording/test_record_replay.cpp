// Sessions recorded through the platform layer against the emulator, then
// replayed as a camera: the same results, library lines and files, and the
// same bytes on the wire. Pass codes stay out of the file; deviations and a
// recording that ends early fail cleanly; a failed recording changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CameraEmulator.h"
#include "TesseraBackEnd.h"
#include "platform/Port.h"
#include "platform/linux/Devices.h"
#include "platform/linux/Recording.h"
#include "platform/linux/testing/Testing.h"
#include "support/Capture.h"
#include "support/Files.h"

using tessera::emulator::CameraEmulator;
using tessera::emulator::Fault;
using tessera::emulator::FaultKind;
using tessera::recording::EntryKind;
using tessera::recording::kNoAnswer;
using tessera::recording::Session;

namespace {

// What a host saw of one session.
struct Outcome {
  // Return codes in call order, mixed with the values Status() reads, so two outcomes match only
  // if the calls ran in the same order.
  std::vector<int> results;
  std::vector<std::string> lines;
  // The bytes found at each pull's destination, read whether or not the pull succeeded.
  std::vector<std::vector<unsigned char>> files;
};

// Owns the temporary files of one run and deletes them when it goes out of scope. Anything a test
// wants from them has to be copied into the Outcome before that, as Pull() does.
class Scratch {
 public:
  ~Scratch() {
    for (auto& p : m_paths) std::remove(p.c_str());
  }
  // The file is created at once, empty unless content is given, so a pull finds an existing file
  // at its destination.
  std::string Path(const std::vector<unsigned char>& content = {}) {
    std::string p = testfiles::UniquePath("replay");
    testfiles::Write(p, content);
    m_paths.push_back(p);
    return p;
  }

 private:
  std::vector<std::string> m_paths;
};

using Script = std::function<void(Outcome&, Scratch&)>;

// Adds five results: the return code and then the four values. They start at -7 so that a value
// the call left alone shows as such, and the comparison of recording and replay covers that too.
void Status(Outcome& o) {
  int s = -7, p = -7, r = -7, m = -7;
  o.results.push_back(GetDeviceStatus(&s, &p, &r, &m));
  o.results.insert(o.results.end(), {s, p, r, m});
}

void Pull(Outcome& o, Scratch& f, const std::function<int(const char*)>& pull) {
  std::string dest = f.Path();
  o.results.push_back(pull(dest.c_str()));
  o.files.push_back(testfiles::Read(dest));
}

// The replay checks the bytes sent, so the content has to depend on nothing but the size; a random
// file would deviate.
void Push(Outcome& o, Scratch& f, size_t size) {
  o.results.push_back(pushFile(f.Path(testfiles::Pattern(size, 3)).c_str()));
}

// The options shape only the emulator of the recording run. A replay gets its behaviour, faults
// included, from the recorded session.
struct Case {
  const char* name;
  Script script;
  tessera::emulator::Options options;
};

// Each script runs twice, first against the emulator and then against the replay, so it must send
// the same requests both times and keep no state of its own between runs.
std::vector<Case> Sessions() {
  tessera::emulator::Options plain;
  // An unplugAt of 0 stands for a camera that stays plugged in, which the check of the wire bytes
  // relies on.
  auto faulty = [](std::vector<Fault> faults, int unplugAt = 0) {
    tessera::emulator::Options o;
    o.faults = std::move(faults);
    o.unplugAt = unplugAt;
    return o;
  };
  return {
      {"model", [](Outcome& o, Scratch&) { o.results.push_back(getDeviceType()); }, plain},
      {"status", [](Outcome& o, Scratch&) { Status(o); }, plain},
      {"push", [](Outcome& o, Scratch& f) { Push(o, f, 1000); }, plain},
      {"pull file", [](Outcome& o, Scratch& f) { Pull(o, f, pullFile); }, plain},
      {"pull debug", [](Outcome& o, Scratch& f) { Pull(o, f, pullFileDebug); }, plain},
      {"pull sysinfo", [](Outcome& o, Scratch& f) { Pull(o, f, pullFileSysInfo); }, plain},
      {"push then pull arb",
       [](Outcome& o, Scratch& f) {
         Push(o, f, 700);
         Pull(o, f, [](const char* d) { return pullFileArb(d, "image.bin"); });
       },
       plain},
      {"pull of a missing file",
       [](Outcome& o, Scratch& f) { Pull(o, f, [](const char* d) { return pullFile_opt(d, 2, "missing.bin"); }); },
       plain},
      {"time", [](Outcome& o, Scratch&) { o.results.push_back(SetDeviceTime("2026-12-23 05:00:00")); }, plain},
      {"passcode",
       [](Outcome& o, Scratch&) {
         o.results.push_back(VerifyPassword("0000"));
         o.results.push_back(SetPassword("n3w-code"));
         o.results.push_back(VerifyPassword("n3w-code"));
         o.results.push_back(VerifyPassword("wrong"));
       },
       plain},
      {"debug logs", [](Outcome& o, Scratch&) { o.results.push_back(WriteDebugLogs()); }, plain},
      {"soft update",
       [](Outcome& o, Scratch& f) {
         Push(o, f, 100);
         o.results.push_back(StartSoftUpdate());
         for (int i = 0; i < 5; ++i) Status(o);
       },
       plain},
      {"toggle ssl",
       [](Outcome& o, Scratch& f) {
         o.results.push_back(ToggleSSL());
         Pull(o, f, pullFileSysInfo);
       },
       plain},
      // Failing sessions replay to the same failure.
      {"failed set", [](Outcome& o, Scratch& f) { Push(o, f, 200); }, faulty({{2, FaultKind::FailSet}})},
      {"failed get", [](Outcome& o, Scratch&) { Status(o); }, faulty({{1, FaultKind::FailGet}})},
      {"wrong opcode", [](Outcome& o, Scratch&) { o.results.push_back(ToggleSSL()); }, faulty({{1, FaultKind::WrongOpcode}})},
      {"camera refuses", [](Outcome& o, Scratch&) { o.results.push_back(WriteDebugLogs()); },
       faulty({{1, FaultKind::NegativeStatus}})},
      {"short data", [](Outcome& o, Scratch& f) { Pull(o, f, pullFileSysInfo); }, faulty({{2, FaultKind::ShortData}})},
      {"unplugged during a push", [](Outcome& o, Scratch& f) { Push(o, f, 500); }, faulty({}, 4)},
  };
}

// Cameras, sleep and recording are set through free functions and so are shared by all tests in
// the process. The fixture puts them in a known state, and the tests then go through Record() to
// write m_recording and Replay() or Load() to read it back.
class RecordReplay : public ::testing::Test {
 protected:
  // With real cameras off and earlier virtual ones gone, a script can only reach the camera its
  // own test sets up.
  void SetUp() override {
    tessera::platform::SetRealCamerasEnabled(false);
    tessera::platform::UnregisterAllVirtualDevices();
    tessera::platform::SetRealSleep(false);
    m_recording = testfiles::UniquePath("recording") + ".json";
  }
  // A test that stops at a failed ASSERT may leave a recording running, so it is ended here before
  // the file is removed. In the other tests it has ended already, and this second call must do no
  // harm.
  void TearDown() override {
    tessera::platform::FinishRecording();
    tessera::platform::SetRealSleep(true);
    std::remove(m_recording.c_str());
  }
  // The lines are fetched while the capture is still alive, and the scratch files disappear on
  // return, so the Outcome is all that remains of a run.
  Outcome Run(const Script& script) {
    Outcome o;
    Scratch files;
    StdoutCapture capture;
    script(o, files);
    o.lines = capture.Lines();
    return o;
  }
  // Records `script` against an emulator made with `options`.
  Outcome Record(const Script& script, const tessera::emulator::Options& options = {},
                 std::vector<tessera::emulator::TranscriptEntry>* transcript = nullptr) {
    // The emulator lives only as long as this call, so a later Replay() does not compete with it.
    // Recording starts after plugging in and before the script, so that the session begins with
    // the opening of the unit.
    CameraEmulator camera(options);
    camera.Plug();
    tessera::platform::StartRecording(m_recording);
    Outcome o = Run(script);
    // An empty string means the recording was written; otherwise the text says why it was not.
    EXPECT_EQ(tessera::platform::FinishRecording(), "");
    // The transcript has to be copied out before the emulator is destroyed on return.
    if (transcript) *transcript = camera.Transcript();
    return o;
  }
  // A failed load is reported, but the session is returned all the same, so callers check its
  // sizes before they index into it.
  Session Load() {
    Session s;
    std::string error;
    EXPECT_TRUE(tessera::recording::LoadSession(m_recording, &s, &error)) << error;
    return s;
  }
  // Callers hold the returned object while the script runs and then ask it for Deviation() and
  // Remaining(). It is null when the file cannot be read as a session.
  std::unique_ptr<tessera::platform::ReplayedCamera> Replay(tessera::platform::ReplayOptions options = {}) {
    std::string error;
    auto camera = tessera::platform::RegisterRecording(m_recording, std::move(options), &error);
    EXPECT_TRUE(camera) << error;
    return camera;
  }
  std::string m_recording;
};

void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.results, b.results);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.files, b.files);
}

}  // namespace

TEST_F(RecordReplay, EverySessionReplaysToTheSameResultsLinesAndFiles) {
  for (const Case& c : Sessions()) {
    SCOPED_TRACE(c.name);
    std::vector<tessera::emulator::TranscriptEntry> transcript;
    Outcome recorded = Record(c.script, c.options, &transcript);
    // Two empty outcomes would compare as equal, so the script must have produced something.
    ASSERT_FALSE(recorded.results.empty());

    // The file holds exactly what went over the wire (no pass code in these).
    Session s = Load();
    // The pointers lead into s.entries, which must stay unchanged while they are in use. Entries
    // for opening the unit and for notifications are skipped, since the transcript is compared
    // only with sets and gets.
    std::vector<const tessera::recording::Entry*> wire;
    for (const auto& e : s.entries) {
      if (e.kind == EntryKind::Set || e.kind == EntryKind::Get) wire.push_back(&e);
    }
    // The bytes are compared only for sessions without faults or unplugging. "passcode" is left
    // out because its requests are masked in the file and cannot equal what the emulator received.
    if (c.options.faults.empty() && !c.options.unplugAt && std::string(c.name) != "passcode") {
      ASSERT_EQ(wire.size(), transcript.size());
      for (size_t i = 0; i < wire.size(); ++i) {
        EXPECT_EQ(wire[i]->kind == EntryKind::Set, transcript[i].isSet) << i;
        EXPECT_EQ(wire[i]->selector, transcript[i].selector) << i;
        EXPECT_EQ(wire[i]->data, transcript[i].bytes) << i;
      }
    }

    auto replay = Replay();
    ASSERT_TRUE(replay);
    Outcome replayed = Run(c.script);
    ExpectSame(recorded, replayed);
    // Equal outcomes are not enough: no request may differ from the recorded one, and no recorded
    // exchange may be left over, as happens when the replayed run stops early.
    EXPECT_EQ(replay->Deviation(), "");
    EXPECT_EQ(replay->Remaining(), 0u);
  }
}

TEST_F(RecordReplay, TheCamerasIdentityIsRecordedAndReplayed) {
  tessera::emulator::Options options;
  options.model = tessera::emulator::Model::C;
  Record([](Outcome& o, Scratch&) { Status(o); }, options);
  Session s = Load();
  ASSERT_EQ(s.devices.size(), 1u);
  const auto& d = s.devices[0];
  std::u16string name = CameraEmulator::DisplayName(tessera::emulator::Model::C);
  // Each UTF-16 unit is narrowed to one char, which gives the right text only for an ASCII name.
  EXPECT_EQ(d.displayName, std::string(name.begin(), name.end()));
  EXPECT_EQ(d.usbVendor, "3a7e");
  EXPECT_EQ(d.usbProduct, "6d1b");
  EXPECT_EQ(d.model, "C");
  EXPECT_EQ(d.pins, (std::vector<std::string>{"input", "output"}));
  ASSERT_EQ(d.nodes.size(), 4u);
  EXPECT_EQ(d.nodes[2], tessera::platform::GuidText(tessera::platform::ExtensionUnitNodeType()));
  ASSERT_TRUE(d.hasExtensionUnit);
  // The node number is an index into d.nodes, so the GUID of the unit must repeat the entry at
  // that index.
  EXPECT_EQ(d.extensionUnit.node, 2);
  EXPECT_EQ(d.extensionUnit.guid, d.nodes[2]);
  EXPECT_EQ(d.extensionUnit.controlLength, 52);
  // Opening the unit, then disabling, enabling and disabling the notification.
  ASSERT_GE(s.entries.size(), 4u);
  EXPECT_EQ(s.entries[0].kind, EntryKind::Open);
  EXPECT_EQ(s.entries[1].kind, EntryKind::Disable);
  EXPECT_EQ(s.entries[2].kind, EntryKind::Enable);
  EXPECT_EQ(s.entries[3].kind, EntryKind::Disable);
  EXPECT_FALSE(s.library.empty());

  auto replay = Replay();
  // The expected value is the same number as the recorded usbProduct, "6d1b".
  EXPECT_EQ(getDeviceType(), 0x6d1b);  // the name alone tells the model
}

// Answers every request with the request itself, status 0.
class EchoingCamera : public tessera::platform::ICameraEndpoint {
 public:
  // A set stores the request and signals the event if one is enabled; a get hands the stored bytes
  // back. A shorter request is padded with zeros and a longer one is cut to len. Bytes 4 to 7 are
  // cleared as the status, so a reply buffer needs at least 8 bytes.
  HRESULT Transfer(ULONG, bool isSet, ULONG, BYTE* buffer, ULONG len, ULONG* returned) override {
    if (isSet) {
      m_last.assign(buffer, buffer + len);
      if (m_event) tessera::port::CNotifyEvent::Signal(m_event);
    } else {
      std::fill(buffer, buffer + len, 0);
      std::copy(m_last.begin(), m_last.begin() + std::min<size_t>(len, m_last.size()), buffer);
      std::fill(buffer + 4, buffer + 8, 0);
    }
    *returned = len;
    return S_OK;
  }
  // The handle is borrowed: it is dropped on disable and never closed here.
  HRESULT Notification(bool enable, HANDLE event) override {
    m_event = enable ? event : nullptr;
    return S_OK;
  }

 private:
  std::vector<BYTE> m_last;
  HANDLE m_event = nullptr;
};

TEST_F(RecordReplay, ARecordedPasscodeAppearsNowhereInTheFile) {
  const std::string secrets[] = {"Zq7#secret!81", "PQ8-long-secret!"};  // 13 and 16 characters
  Script script = [&secrets](Outcome& o, Scratch&) {
    o.results.push_back(SetPassword(secrets[0].c_str()));
    o.results.push_back(VerifyPassword(secrets[0].c_str()));
    o.results.push_back(SetPassword(secrets[1].c_str()));
    o.results.push_back(VerifyPassword(secrets[1].c_str()));
    o.results.push_back(VerifyPassword(secrets[0].c_str()));
  };
  Outcome recorded = Record(script);
  // The last check fails because the second code has replaced the first by then.
  EXPECT_EQ(recorded.results, (std::vector<int>{0, 0, 0, 0, -1}));
  const std::vector<unsigned char> raw = testfiles::Read(m_recording);
  const std::string text(raw.begin(), raw.end());
  ASSERT_FALSE(text.empty());
  // Spells a text as hex. The cast keeps a byte above 0x7f from being sign-extended into more
  // digits than buf holds, and the separator goes between bytes only.
  auto hex = [](const std::string& s, const char* format, const char* separator) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, format, static_cast<unsigned char>(s[i]));
      o += (i ? separator : "") + std::string(buf);
    }
    return o;
  };
  // The 13-character code is whole within 15 bytes, while the 16-character one loses its last
  // character. The 8-byte prefix catches a mask that would cover only the end of a code.
  for (const std::string& secret : secrets) {
    // The whole code, and the 15 bytes that reach the camera, in every spelling.
    for (const std::string& part : {secret, secret.substr(0, 15), secret.substr(0, 8)}) {
      for (const std::string& needle :
           {part, hex(part, "%02x", ""), hex(part, "%02X", ""), hex(part, "%02x", " "), hex(part, "%02X", " ")}) {
        EXPECT_EQ(text.find(needle), std::string::npos) << needle;
      }
    }
  }
  // The searches above would also pass on a file without any request, so a masked one must be
  // present. Two asterisks stand for each hidden byte, and the other bytes stay readable.
  EXPECT_NE(text.find("\"bytes\":\"**0d00030000000000000000********************************0000"),
            std::string::npos) << text;

  // Masked requests still replay, with the recorded verdicts.
  {
    // The script sends the real codes again, so a masked byte has to accept whatever is sent in
    // its place. The block ends this replay before the next camera is registered.
    auto replay = Replay();
    ExpectSame(recorded, Run(script));
    EXPECT_EQ(replay->Deviation(), "");
  }

  // A camera that echoes each request in its reply must not put the code in the file either.
  tessera::platform::FinishRecording();
  tessera::platform::UnregisterAllVirtualDevices();
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = CameraEmulator::DisplayName(tessera::emulator::Model::A);
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = std::make_shared<EchoingCamera>();
  int id = tessera::platform::RegisterVirtualDevice(info);
  tessera::platform::StartRecording(m_recording);
  // The outcome is dropped, because the verdicts of an echoing camera mean nothing; only the file
  // counts.
  Run(script);
  EXPECT_EQ(tessera::platform::FinishRecording(), "");
  tessera::platform::UnregisterVirtualDevice(id);
  const std::vector<unsigned char> echoed = testfiles::Read(m_recording);
  const std::string echoedText(echoed.begin(), echoed.end());
  // The reply is where the echo would show, so the file must hold at least one get before the
  // absence of the codes proves anything.
  ASSERT_NE(echoedText.find("\"op\":\"get\""), std::string::npos) << echoedText;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(echoedText.find(hex(secret.substr(0, 8), "%02x", "")), std::string::npos) << secret;
  }
}

// A camera whose unit cannot be opened (a user without access to it, say).
class RefusingCamera : public tessera::platform::ICameraEndpoint {
 public:
  // The value is E_ACCESSDENIED, which the test below expects back unchanged as the result of the
  // status call.
  HRESULT Open(ULONG) override { return static_cast<HRESULT>(0x80070005); }
  HRESULT Transfer(ULONG, bool, ULONG, BYTE*, ULONG, ULONG*) override {
    ADD_FAILURE() << "a request to a unit that was never opened";
    return E_FAIL;
  }
  HRESULT Notification(bool, HANDLE) override { return S_OK; }
};

TEST_F(RecordReplay, AUnitThatCannotBeOpenedReplaysToTheSameFailure) {
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = CameraEmulator::DisplayName(tessera::emulator::Model::A);
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = std::make_shared<RefusingCamera>();
  int id = tessera::platform::RegisterVirtualDevice(info);
  tessera::platform::StartRecording(m_recording);
  Outcome recorded = Run([](Outcome& o, Scratch&) { Status(o); });
  EXPECT_EQ(tessera::platform::FinishRecording(), "");
  tessera::platform::UnregisterVirtualDevice(id);
  EXPECT_EQ(recorded.results[0], static_cast<int>(0x80070005));
  Session s = Load();
  // A failed opening is an exchange of its own and also the last: no notification or request
  // follows it. Without this entry the replay could not repeat the failure.
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].kind, EntryKind::Open);
  EXPECT_EQ(s.entries[0].node, 2u);

  auto replay = Replay();
  ExpectSame(recorded, Run([](Outcome& o, Scratch&) { Status(o); }));
  EXPECT_EQ(replay->Deviation(), "");
  EXPECT_EQ(replay->Remaining(), 0u);
}

TEST_F(RecordReplay, AChangedRequestIsReportedAtItsPositionAndTheCameraStopsAnswering) {
  Record([](Outcome& o, Scratch&) { o.results.push_back(SetDeviceTime("2026-12-23 05:00:00")); });
  auto replay = Replay();
  Outcome o;
  {
    StdoutCapture quiet;
    // Only the last digit of the time differs from the recorded request.
    o.results.push_back(SetDeviceTime("2026-12-23 05:00:01"));
    Status(o);
  }
  EXPECT_EQ(o.results[0], kNoAnswer);
  EXPECT_EQ(o.results[1], kNoAnswer);  // the next call cannot even open the unit
  const std::string report = replay->Deviation();
  // Four entries come before the set (open, disable, enable, disable) and its reply follows, so it
  // is exchange 5 of 6. The text starts after a 12-byte header and its last character is at offset
  // 18, which makes byte 30.
  EXPECT_NE(report.find("replay deviates at exchange 5 of 6, byte 30:"), std::string::npos) << report;
  EXPECT_NE(report.find("expected: set selector 14, node 2, 52 bytes: 13 0d 00 00"), std::string::npos) << report;
  // The report must show both requests: first the recorded "05:00:00" with its closing zero byte,
  // then the "05:00:01" that was sent.
  EXPECT_NE(report.find("30 35 3a 30 30 3a 30 30 00"), std::string::npos) << report;
  EXPECT_NE(report.find("30 35 3a 30 30 3a 30 31 00"), std::string::npos) << report;
}

TEST_F(RecordReplay, ARecordingThatEndsEarlyFailsCleanly) {
  Outcome recorded = Record([](Outcome& o, Scratch& f) { Push(o, f, 300); });
  Session s = Load();
  // The subtraction is unsigned, so the session must hold at least three entries here.
  s.entries.resize(s.entries.size() - 3);  // the last data packet's reply and the done exchange are lost
  std::string error;
  auto replay = tessera::platform::RegisterSession(s, {}, &error);
  ASSERT_TRUE(replay) << error;
  // Counted after the replay is registered, so that what the replay itself holds is in both counts
  // and only what the failed push left behind could differ.
  const tessera::platform::LedgerCounts before = tessera::platform::Ledger();
  Outcome o = Run([](Outcome& o, Scratch& f) { Push(o, f, 300); });
  EXPECT_EQ(recorded.results[0], 0);
  EXPECT_LT(o.results[0], 0);
  EXPECT_NE(replay->Deviation().find("the recording ends there"), std::string::npos) << replay->Deviation();
  EXPECT_EQ(tessera::platform::Ledger(), before) << "everything released";
}

TEST_F(RecordReplay, ReplayTimingWaitsTheRecordedAnswerTimes) {
  tessera::emulator::Options slow;
  slow.latencyMs = 2;
  Record([](Outcome& o, Scratch&) { Status(o); }, slow);
  Session s = Load();
  std::vector<uint64_t> recorded, waited;
  for (const auto& e : s.entries) {
    // Entries that took no time are left out, so the comparison below also requires that the
    // replay does not call sleep for them.
    if (e.tookUs) recorded.push_back(e.tookUs);
  }
  EXPECT_GE(recorded.size(), 2u);
  tessera::platform::ReplayOptions options;
  options.timing = true;
  // The hook notes the time instead of waiting, which keeps the test fast and exact. The vector is
  // declared before the replay and so outlives it.
  options.sleep = [&waited](uint64_t us) { waited.push_back(us); };
  auto replay = Replay(options);
  Run([](Outcome& o, Scratch&) { Status(o); });
  EXPECT_EQ(waited, recorded);
}

TEST_F(RecordReplay, AFailedRecordingChangesNothing) {
  // The first path cannot be opened, as its folder does not exist; /dev/full opens but fails on
  // writing. Both must leave the results of the session as they are and come to light only in
  // FinishRecording().
  for (const char* path : {"/nonexistent-folder/session.json", "/dev/full"}) {
    CameraEmulator camera;
    camera.Plug();
    tessera::platform::StartRecording(path);
    Outcome o = Run([](Outcome& o, Scratch&) { Status(o); });
    EXPECT_EQ(o.results, (std::vector<int>{0, 0, 0, 0, 1}));
    std::string error = tessera::platform::FinishRecording();
    EXPECT_NE(error.find(std::string("cannot write the recording ") + path), std::string::npos) << error;
  }
}

TEST_F(RecordReplay, ADamagedOrNewerFileIsRefusedWithItsReason) {
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"{\"format\": \"tessera-session\", \"version\": 7, \"devices\": [], \"exchanges\": []}",
       "format version 7 is newer than this build reads"},
      {"{\"format\": \"tessera-session\", \"version\": 1, \"devices\": [{\"displayName\": \"x\", \"nodes\": [\"{bad}\"]}], "
       "\"exchanges\": []}",
       "device 0: node 0 \"{bad}\" is not a GUID"},
      {"{\"format\": \"tessera-session\", \"vers", "the recording ends"},
  };
  for (const Case& c : cases) {
    testfiles::Write(m_recording, std::vector<unsigned char>(c.text.begin(), c.text.end()));
    std::string error;
    EXPECT_FALSE(tessera::platform::RegisterRecording(m_recording, {}, &error));
    // rfind from position 0 matches only at the very start, so the message has to begin with the
    // path of the file.
    EXPECT_EQ(error.rfind("recording " + m_recording + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The committed recordings (made with tessera --record against the emulator)
// replay in every test run; the Windows virtual camera replays the same files.
TEST(CommittedRecordings, ReplayToTheirRecordedResults) {
  // There is no fixture here, so the shared settings are made by hand.
  tessera::platform::SetRealCamerasEnabled(false);
  tessera::platform::UnregisterAllVirtualDevices();
  tessera::platform::SetRealSleep(false);
  struct Fixture {
    const char* file;
    Script script;
    std::vector<int> results;
    // An empty text means that the pulled file is not compared.
    std::string pulled;
  } fixtures[] = {
      {"model.json", [](Outcome& o, Scratch&) { o.results.push_back(getDeviceType()); }, {0x6d17}, ""},
      {"status.json", [](Outcome& o, Scratch&) { Status(o); }, {0, 0, 0, 0, 1}, ""},
      {"push.json",
       [](Outcome& o, Scratch& f) { o.results.push_back(pushFile(f.Path(std::vector<unsigned char>(100, 'T')).c_str())); },
       {0}, ""},
      {"pull-sysinfo.json", [](Outcome& o, Scratch& f) { Pull(o, f, pullFileSysInfo); }, {0},
       "model: A\nclock: unset\nssl: off\npending image bytes: 0\napplied image bytes: 0\n"},
      {"passcode-wrong.json", [](Outcome& o, Scratch&) { o.results.push_back(VerifyPassword("wrong-code")); }, {-1}, ""},
      {"pull-missing.json",
       [](Outcome& o, Scratch& f) { Pull(o, f, [](const char* d) { return pullFile_opt(d, 2, "missing.bin"); }); },
       {-2}, ""},
  };
  for (const Fixture& fx : fixtures) {
    SCOPED_TRACE(fx.file);
    std::string error;
    auto replay = tessera::platform::RegisterRecording(std::string(TESSERA_RECORDINGS) + "/" + fx.file, {}, &error);
    ASSERT_TRUE(replay) << error;
    Outcome o;
    {
      // The block ends the capture before the checks, so that their failure messages reach the
      // real output.
      Scratch files;
      StdoutCapture quiet;
      fx.script(o, files);
    }
    EXPECT_EQ(o.results, fx.results);
    if (!fx.pulled.empty()) {
      ASSERT_EQ(o.files.size(), 1u);
      EXPECT_EQ(std::string(o.files[0].begin(), o.files[0].end()), fx.pulled);
    }
    EXPECT_EQ(replay->Deviation(), "");
    EXPECT_EQ(replay->Remaining(), 0u);
  }
  tessera::platform::SetRealSleep(true);
}
