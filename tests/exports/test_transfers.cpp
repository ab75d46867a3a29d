// Push and pull through the exports, byte for byte against scripted tables.
#include <gtest/gtest.h>

#include "TesseraBackEnd.h"
#include "support/CameraFixture.h"
#include "support/ExportsFixture.h"
#include "support/Files.h"
#include "support/Hex.h"
#include "support/Results.h"
#include "support/Rows.h"

using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;

using namespace rows;

namespace {

// Each helper queues the messages of a whole transfer in wire order, and a test calls it before
// the export that will consume them. Tests of failures queue their rows by hand, ending at the
// message after which the library must stop.
class Transfers : public WithArbiter<CameraTest> {
 protected:
  // A push has three stages. The information goes out on selector 6, each packet on 7 and the done
  // message on 8. Packet replies are read back on 7, the other two on the status selector 1. A
  // nonzero doneStatus is what the export is then expected to return.
  void ExpectPush(const Bytes& file, int32_t doneStatus = 0) {
    camera->Expect(ExpectSet(6, PushInfo(file.size())));
    camera->Expect(GiveGet(1, Reply(5)));
    // Packets carry 48 bytes, and the strict comparison gives no packet too many: 48 bytes make
    // one, 49 make two, and 100 make three, the last with 4 bytes.
    for (size_t k = 0; 48 * k < file.size(); ++k) {
      camera->Expect(ExpectSet(7, PushPacket(file, k)));
      camera->Expect(GiveGet(7, Reply(6)));
    }
    camera->Expect(ExpectSet(8, kPushDone));
    camera->Expect(GiveGet(1, Reply(7, doneStatus)));
  }
  // The camera serves `file` for one information request of `kind`.
  void ExpectPull(const Bytes& file, int kind = 0, int32_t doneStatus = 0) {
    camera->Expect(ExpectSet(9, PullInfo(kind)));
    // The size in this reply is the library's only source for the number of data requests that
    // follow.
    camera->Expect(GiveGet(1, PullInfoReply(static_cast<uint32_t>(file.size()))));
    ExpectPullData(file, doneStatus);
  }
  // Kept apart from the information request so that named pulls, which may send several of those,
  // can queue their own and share the rest.
  void ExpectPullData(const Bytes& file, int32_t doneStatus = 0) {
    for (size_t k = 0; 44 * k < file.size(); ++k) {
      camera->Expect(ExpectSet(10, PullData(k)));
      // A reply carries at most 44 bytes, so 45 bytes arrive as 44 and 1. With an empty file the
      // loop does not run and only the done exchange is queued.
      size_t n = std::min<size_t>(44, file.size() - 44 * k);
      camera->Expect(GiveGet(10, PullDataReply(Bytes(file.begin() + 44 * k, file.begin() + 44 * k + n))));
    }
    camera->Expect(ExpectSet(11, kPullDone));
    camera->Expect(GiveGet(1, Reply(10, doneStatus)));
  }
  // The content is what lies in the file before the call: the data for a push, old bytes to be
  // replaced for a pull.
  std::string Local(const Bytes& content) {
    std::string path = testfiles::UniquePath("xfer");
    testfiles::Write(path, content);
    m_paths.push_back(path);
    return path;
  }
  void TearDown() override {
    for (auto& p : m_paths) std::remove(p.c_str());
    // This override replaces the base version, so the base has to be called here for its own part
    // of the cleanup to run.
    WithArbiter<CameraTest>::TearDown();
  }
  std::vector<std::string> m_paths;
};

}  // namespace

// One push and one pull of the bytes 00..31, every message written out as it
// travels; the sweeps below generate their rows.
TEST_F(Transfers, PushAndPullOfFiftyBytesWrittenOut) {
  // Fifty bytes need two packets in either direction, but split differently: 48 + 2 for the push
  // and 44 + 6 for the pull. Since each byte equals its index, a wrong offset shows at once.
  Bytes file(50);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<BYTE>(i);
  camera->Expect({
      // information: 52 bytes, opcode 5, last; 2 packets; 50 bytes
      ExpectSet(6, Hex("34 05 01 00 | 00 00 00 00 | 02 00 00 00 | 32 00 00 00 ...")),
      GiveGet(1, Hex("00 05 ...")),
      // packet 0: 48 bytes
      ExpectSet(7, Hex("30 06 00 00 | 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                       " 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
                       " 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f")),
      GiveGet(7, Hex("00 06 ...")),
      // packet 1: the last 2 bytes
      ExpectSet(7, Hex("02 06 01 01 | 30 31 ...")),
      GiveGet(7, Hex("00 06 ...")),
      // done
      ExpectSet(8, Hex("00 07 01 00 | 00 00 00 00 | fd 0c ff ff ...")),
      GiveGet(1, Hex("00 07 ...")),
  });
  StdoutCapture pushOut;
  EXPECT_EQ(pushFile(Local(file).c_str()), 0);
  pushOut.Text();

  camera->Expect({
      // information of pull kind 0: 52 bytes, opcode 8, last; the reply gives 50 bytes
      ExpectSet(9, Hex("34 08 01 00 ...")),
      GiveGet(1, Hex("00 08 00 00 | 00 00 00 00 | 00 00 00 00 | 32 00 00 00 ...")),
      ExpectSet(10, Hex("00 09 00 00 ...")),
      GiveGet(10, Hex("2c 09 00 00 | 00 00 00 00 | 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                      " 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b")),
      ExpectSet(10, Hex("00 09 00 01 ...")),
      GiveGet(10, Hex("06 09 00 00 | 00 00 00 00 | 2c 2d 2e 2f 30 31 ...")),
      ExpectSet(11, Hex("00 0a 01 00 | 00 00 00 00 | fd 0c ff ff ...")),
      GiveGet(1, Hex("00 0a ...")),
  });
  std::string path = Local({});
  // The pull pauses before each data request; with real sleeping off it does not wait. The setting
  // outlives the call and must be turned back on.
  tessera::platform::SetRealSleep(false);
  StdoutCapture pullOut;
  EXPECT_EQ(pullFile(path.c_str()), 0);
  tessera::platform::SetRealSleep(true);
  EXPECT_EQ(testfiles::Read(path), file);

  // A named pull: kind 2 in byte 9, the name from byte 16.
  camera->Expect({
      ExpectSet(9, Hex("34 08 01 00 | 00 00 00 00 | 00 02 00 00 | 00 00 00 00 | 61 2e 62 69 6e ...")),
      GiveGet(1, Hex("00 08 ...")),
      ExpectSet(11, Hex("00 0a 01 00 | 00 00 00 00 | fd 0c ff ff ...")),
      GiveGet(1, Hex("00 0a ...")),
  });
  // The reply announces a size of 0, so the pull goes straight from the information to the done
  // message.
  EXPECT_EQ(pullFileArb(path.c_str(), "a.bin"), 0);
}

TEST_F(Transfers, PushSendsInformationPacketsAndDoneAtTheEdges) {
  // 48 and 96 end exactly on a packet edge, 49 just past one. 12288 is 48 * 256 and uses packet
  // numbers 0 to 255; 12289 needs one more packet, whose number wraps to 0 in its single byte.
  for (size_t size : {1u, 48u, 49u, 96u, 100u, 12288u, 12289u}) {
    Bytes file = testfiles::Pattern(size, static_cast<unsigned>(size));
    ExpectPush(file);
    StdoutCapture out;
    EXPECT_EQ(pushFile(Local(file).c_str()), 0) << size;
    ExpectNoLeak();
  }
}

TEST_F(Transfers, PushPrintsItsLinesForAHundredBytes) {
  Bytes file = testfiles::Pattern(100);
  ExpectPush(file, 1);
  StdoutCapture out;
  EXPECT_EQ(pushFile(Local(file).c_str()), 1);  // a positive done status, no trace
  // 100 / 48 gives 2, and the remaining 4 bytes raise the adjusted count to 3, while packets are
  // numbered from 0. The last line says status:0 although the camera replied 1, because it shows
  // the outcome of the set and not the reply's status. The text is compared letter for letter.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "DEBUG:CImageUpdate::Initialize: m_dwData:100",
                             "DEBUG:CImageUpdate::Initialize: m_dwTotalPktsToSend:2",
                             "DEBUG:CImageUpdate::Initialize: m_dwTotalPktsToSend(Adjusted):3",
                             "DEBUG:CImageUpdate::SendPkt: senging pkt: 0 of 3.",
                             "DEBUG:CImageUpdate::SendPkt: senging pkt: 1 of 3.",
                             "DEBUG:CImageUpdate::SendPkt: senging pkt: 2 of 3.",
                             "DEBUG:CImageUpdate::SendFlush Sent XU_OPCODE_IMGUPD_DONE, status:0"}));
}

TEST_F(Transfers, PushFailureRows) {
  // Sixty bytes make two packets, 48 + 12, so a failure on the first leaves a second one that must
  // not be sent.
  Bytes file = testfiles::Pattern(60);
  std::string path = Local(file);
  const std::string ctx = "Function[HandleImageUpdate]:";
  // Information refused: no data.
  camera->Expect({ExpectSet(6, PushInfo(60)), GiveGet(1, Reply(5, -2))});
  {
    StdoutCapture out;
    EXPECT_EQ(pushFile(path.c_str()), -2);
    auto lines = out.Lines();
    // A failure is traced from the inside out: first the step within HandleImageUpdate, then the
    // export itself. The step is therefore next to last.
    EXPECT_EQ(lines[lines.size() - 2], ctx + "CImageUpdate::SendXUInfo() failed! with HRESULT -2");
    EXPECT_EQ(lines.back(), "Function[pushFile]:HandleImageUpdate() failed! with HRESULT -2");
  }
  // A positive information status goes on; a wrong data opcode ends it, no done.
  camera->Expect({ExpectSet(6, PushInfo(60)), GiveGet(1, Reply(5, 1)), ExpectSet(7, PushPacket(file, 0)),
                  GiveGet(7, Reply(13))});
  {
    StdoutCapture out;
    // Opcode 13 answers a packet sent with opcode 6. The status in that reply is 0, so the
    // mismatch alone has to produce E_FAIL, which is -2147467259 as a signed number.
    EXPECT_EQ(pushFile(path.c_str()), static_cast<int>(E_FAIL));
    EXPECT_NE(out.Text().find(ctx + "SendBlock failed! with HRESULT -2147467259"), std::string::npos);
  }
  // The done set fails: its line still shows the status, then SendFlush failed.
  camera->Expect({ExpectSet(6, PushInfo(60)), GiveGet(1, Reply(5)), ExpectSet(7, PushPacket(file, 0)),
                  GiveGet(7, Reply(6)), ExpectSet(7, PushPacket(file, 1)), GiveGet(7, Reply(6)),
                  ExpectSet(8, kPushDone, results::kAccessDenied)});
  {
    StdoutCapture out;
    EXPECT_EQ(pushFile(path.c_str()), results::kAccessDenied);
    auto lines = out.Lines();
    ASSERT_GE(lines.size(), 3u);
    // Access denied, 0x80070005, prints as -2147024891. The line is third from the end because the
    // traces of the step and of the export follow it.
    EXPECT_EQ(lines[lines.size() - 3],
              "DEBUG:CImageUpdate::SendFlush Sent XU_OPCODE_IMGUPD_DONE, status:-2147024891");
    EXPECT_EQ(lines[lines.size() - 2], ctx + "SendFlush failed! with HRESULT -2147024891");
  }
}

TEST_F(Transfers, PushOfMissingOrEmptyFileSendsNothing) {
  StdoutCapture out;
  // Nothing is queued for the camera here: the file is opened and measured before the first
  // message goes out.
  EXPECT_EQ(pushFile(testfiles::UniquePath("absent").c_str()), results::kFileNotFound);
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "Function[HandleImageUpdate]:CImageUpdate::Initialize() failed! with HRESULT "
                             "-2147024894",
                             "Function[pushFile]:HandleImageUpdate() failed! with HRESULT -2147024894"}));
  // An empty file is told apart from a missing one by its own code.
  EXPECT_EQ(pushFile(Local({}).c_str()), results::kFileInvalid);
}

// 0xFFFFFFFF bytes is the size that marks a failed query; past 4 GiB the low
// 32 bits alone would name a small file.
TEST_F(Transfers, PushRefusesAFileOf4GiBOrMore) {
  for (long long size : {0xFFFFFFFFLL, 0x100000000LL + 100}) {
    std::string path = testfiles::UniquePath("huge");
    m_paths.push_back(path);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (fseeko(f, size - 1, SEEK_SET) != 0 || fputc(0, f) == EOF) GTEST_SKIP() << "no sparse files here";
    fclose(f);
    int result;
    {
      StdoutCapture out;
      result = pushFile(path.c_str());
    }
    EXPECT_EQ(result, results::kFileTooLarge) << size << " bytes";
    std::remove(path.c_str());
  }
}

TEST_F(Transfers, PullKindsWithoutANameSendOneInformationRequest) {
  Bytes file = testfiles::Pattern(45);
  // The three exports differ only in the kind they put into the information message, so one table
  // covers them.
  struct Case {
    int (*call)(const char*);
    int kind;
  } cases[] = {{pullFile, 0}, {pullFileDebug, 1}, {pullFileSysInfo, 3}};
  for (const Case& c : cases) {
    ExpectPull(file, c.kind);
    std::string path = Local({9, 9, 9});
    StdoutCapture out;
    EXPECT_EQ(c.call(path.c_str()), 0);
    EXPECT_EQ(testfiles::Read(path), file);
  }
  ExpectPull(file, 1);  // a name given with another kind is not sent
  std::string path = Local({});
  StdoutCapture out;
  EXPECT_EQ(pullFile_opt(path.c_str(), 1, "ignored.txt"), 0);
  // 258 is 0x102, and only its low byte 02 fits the one-byte kind field. The whole value is not 2,
  // so the name is left out.
  ExpectPull(file, 2 + 256);  // kind 258 goes as 2, without a name
  EXPECT_EQ(pullFile_opt(path.c_str(), 258, "ignored.txt"), 0);
}

TEST_F(Transfers, NamedPullCutsTheNameIntoSectionsOf36) {
  // 36 characters fill one section exactly and must not be followed by an empty one; 37 spill a
  // single "c" into a second section. The second argument of PullInfo is 0 while more sections
  // follow and 1 on the last.
  const std::string n36(36, 'a'), n37 = std::string(36, 'b') + "c";
  Bytes file = testfiles::Pattern(10);
  camera->Expect({ExpectSet(9, PullInfo(2, 1, n36)), GiveGet(1, PullInfoReply(10))});
  ExpectPullData(file);
  // The read for section 0 fails, yet section 1 still goes out, and its reply supplies the size of
  // 10 that the data stage uses.
  camera->Expect({ExpectSet(9, PullInfo(2, 0, n37.substr(0, 36))), GiveGet(1, PullInfoReply(0), results::kAccessDenied),
                  ExpectSet(9, PullInfo(2, 1, "c")), GiveGet(1, PullInfoReply(10))});
  ExpectPullData(file);
  // A section whose request does not go out ends the pull there.
  camera->Expect(ExpectSet(9, PullInfo(2, 0, n37.substr(0, 36)), results::kAccessDenied));
  std::string path = Local({});
  StdoutCapture out;
  EXPECT_EQ(pullFileArb(path.c_str(), n36.c_str()), 0);
  EXPECT_EQ(pullFileArb(path.c_str(), n37.c_str()), 0);  // a failed first section does not stop the second
  EXPECT_EQ(pullFileArb(path.c_str(), n37.c_str()), results::kAccessDenied);
  // Other progress lines are mixed in with these, so only the section lines are picked out for
  // comparison.
  std::vector<std::string> sections;
  for (auto& line : out.Lines()) {
    if (line.rfind("file name section", 0) == 0) sections.push_back(line);
  }
  // The three pulls give one, two and one line. The last pull prints section 0 although its set
  // fails, and it does not get as far as section 1.
  EXPECT_EQ(sections, (std::vector<std::string>{
                          "file name section number 0 with contents : " + n36,
                          "file name section number 0 with contents : " + n37.substr(0, 36),
                          "file name section number 1 with contents : c",
                          "file name section number 0 with contents : " + n37.substr(0, 36)}));
}

TEST_F(Transfers, NamedPullWithEmptyOrMissingName) {
  // An empty name makes no section, so there is no information request and no size, hence no data
  // request either. The done status 4 becomes the result.
  camera->Expect({ExpectSet(11, kPullDone), GiveGet(1, Reply(10, 4))});
  std::string path = Local({1, 2, 3});
  StdoutCapture out;
  EXPECT_EQ(pullFileArb(path.c_str(), ""), 4);  // only the done request
  // The old bytes are gone: the local file is emptied even when the camera delivers nothing. A
  // null name, tested next, is refused before that point.
  EXPECT_TRUE(testfiles::Read(path).empty());
  testfiles::Write(path, {1, 2, 3});
  EXPECT_EQ(pullFile_opt(path.c_str(), 2, nullptr), E_INVALIDARG);
  EXPECT_EQ(testfiles::Read(path), (Bytes{1, 2, 3}));  // refused before the file was touched
}

TEST_F(Transfers, PullAtThePacketEdges) {
  // These sizes give 0, 1, 2 and 257 packets. The last one takes the packet number past 255, where
  // its single byte starts again at 0.
  for (size_t size : {0u, 44u, 45u, 44u * 257}) {
    Bytes file = testfiles::Pattern(size, static_cast<unsigned>(size));
    ExpectPull(file);
    std::string path = Local({7});
    // The counters add up over calls, so they are cleared each round to be compared with the
    // packets of one pull.
    tessera::platform::ResetSleeps();
    // With real pauses, the 257 packets of the last size would take almost four seconds at 15 ms
    // each.
    tessera::platform::SetRealSleep(false);
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), 0) << size;
    tessera::platform::SetRealSleep(true);
    EXPECT_EQ(testfiles::Read(path), file);
    auto sleeps = tessera::platform::Sleeps();
    // Rounds up: 45 bytes give 88 / 44 = 2, and 0 bytes give 43 / 44 = 0.
    size_t packets = (size + 43) / 44;
    EXPECT_EQ(sleeps.callsOf15, packets);  // 15 ms before every data request
    EXPECT_EQ(sleeps.zeroCalls, packets);  // and a yield inside each exchange
    ExpectNoLeak();
  }
}

TEST_F(Transfers, PullFailureRowsKeepWhatWasWritten) {
  // Sixty bytes arrive as 44 + 16, so the second packet can fail with the first already on disk.
  Bytes file = testfiles::Pattern(60);
  std::string path = Local({5, 5});
  // Information status 1 ends the pull; the export returns it without a trace.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(60, 1))});
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), 1);
    EXPECT_EQ(out.Lines().back(),
              "Function[HandlePullFile]:CImageUpdate::SendXUInfo() failed! with HRESULT 1");
    // The file was emptied before the information was requested, so the two old bytes are lost
    // even though no data came.
    EXPECT_TRUE(testfiles::Read(path).empty());
  }
  // A negative packet status: its bytes are kept, no done request.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(60)), ExpectSet(10, PullData(0)),
                  GiveGet(10, PullDataReply(Bytes(file.begin(), file.begin() + 44))), ExpectSet(10, PullData(1)),
                  GiveGet(10, PullDataReply(Bytes(file.begin() + 44, file.end()), -7))});
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), -7);
    // Both packets are here: the bytes of a well-formed reply are written before its status is
    // allowed to end the pull.
    EXPECT_EQ(testfiles::Read(path), file);
    EXPECT_EQ(out.Lines().back(), "Function[pullFile]:HandlePullFile failed! with HRESULT -7");
  }
  // A reply claiming more than 44 bytes is refused and nothing is written.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(60)), ExpectSet(10, PullData(0)),
                  GiveGet(10, With(PullDataReply(Bytes(44, 1)), 0, {45}))});
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), static_cast<int>(E_FAIL));
    // The length byte is patched to 45. A message has 52 bytes with an 8-byte header, so 44 is the
    // most it can hold and a larger claim would read past its end.
    EXPECT_TRUE(testfiles::Read(path).empty());
  }
  // An empty data reply writes nothing and the pull goes on.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(1)), ExpectSet(10, PullData(0)),
                  GiveGet(10, PullDataReply({})), ExpectSet(11, kPullDone), GiveGet(1, Reply(10, 0))});
  {
    StdoutCapture out;
    // The announced size of 1 calls for one data request, and the pull ends after it even though
    // no byte came. Progress is counted in packets asked for, not in bytes received.
    EXPECT_EQ(pullFile(path.c_str()), 0);
  }
}

TEST_F(Transfers, PullInformationAndDoneFailures) {
  Bytes file = testfiles::Pattern(50);
  std::string path = Local({});
  // A failed information set: nothing else is sent, the file stays empty.
  camera->Expect(ExpectSet(9, PullInfo(0), results::kAccessDenied));
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), results::kAccessDenied);
    EXPECT_TRUE(testfiles::Read(path).empty());
  }
  // A refused done: every packet is kept, "GetFileFlush failed!" traced.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(50))});
  for (size_t k = 0; k < 2; ++k) {
    camera->Expect(ExpectSet(10, PullData(k)));
    // Gives 44 for the first packet and 6 for the second.
    size_t n = std::min<size_t>(44, 50 - 44 * k);
    camera->Expect(GiveGet(10, PullDataReply(Bytes(file.begin() + 44 * k, file.begin() + 44 * k + n))));
  }
  camera->Expect({ExpectSet(11, kPullDone), GiveGet(1, Reply(10, -4))});
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), -4);
    // A negative result does not mean a damaged file: here only the closing message was refused,
    // after all 50 bytes had been written.
    EXPECT_EQ(testfiles::Read(path), file);
    auto lines = out.Lines();
    EXPECT_EQ(lines[lines.size() - 2], "Function[HandlePullFile]:GetFileFlush failed! with HRESULT -4");
  }
  // A failed done set: its line shows the failure; the file is still closed and complete.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(0)), ExpectSet(11, kPullDone, results::kAccessDenied)});
  {
    StdoutCapture out;
    EXPECT_EQ(pullFile(path.c_str()), results::kAccessDenied);
    EXPECT_NE(out.Text().find("DEBUG:CImageUpdate::GetFileFlush Sent XU_OPCODE_IMGUPD_DONE, status:-2147024891"),
              std::string::npos);
  }
}

TEST_F(Transfers, FailedWriteOfAPulledPacketFailsThePull) {
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(3)), ExpectSet(10, PullData(0)),
                  GiveGet(10, PullDataReply({1, 2, 3}))});
  StdoutCapture out;
  EXPECT_EQ(pullFile("/dev/full"), results::kDiskFull);
  auto lines = out.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG:CImageUpdate::GetPkt: error writin pkt: 1 of 1."),
            lines.end());
  EXPECT_EQ(lines.back(), "Function[pullFile]:HandlePullFile failed! with HRESULT -2147024784");
  // A failed write that leaves no error: ERROR_WRITE_FAULT.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(3)), ExpectSet(10, PullData(0)),
                  GiveGet(10, PullDataReply({1, 2, 3}))});
  ArmFault(FaultPoint::FileWrite, 0);
  EXPECT_EQ(pullFile(Local({}).c_str()), results::kWriteFault);
  // A write that reports success but wrote fewer bytes: the same, and nothing more is asked for.
  camera->Expect({ExpectSet(9, PullInfo(0)), GiveGet(1, PullInfoReply(47)), ExpectSet(10, PullData(0)),
                  GiveGet(10, PullDataReply(Bytes(44, 8)))});
  ArmFault(FaultPoint::FileShortWrite, 40);
  std::string path = Local({});
  EXPECT_EQ(pullFile(path.c_str()), results::kWriteFault);
  EXPECT_EQ(testfiles::Read(path), Bytes(40, 8));
}
