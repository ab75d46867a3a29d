// The built library as a host loads it, through its fifteen exports, against
// emulated and replayed cameras: on Linux through the platform layer's
// virtual devices, on Windows (under Wine) through the real DirectShow of the
// prefix and the virtual camera filter (Host.h). After every call nothing is
// left alive and the process holds no more handles than before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd.h"
#include "support/Results.h"

TEST_F(EndToEnd, PushedImagesComeBackByteForByte) {
  Plug("A");
  // A push packet carries 48 bytes and a pull packet 44, so the small sizes fall just below, on
  // and above those edges. 12288 is 256 full push packets and 12289 needs a 257th; 3u << 20 is
  // exactly 65536 of them, more than a 16-bit count can hold.
  for (size_t size : {1u, 43u, 44u, 45u, 47u, 48u, 49u, 95u, 96u, 97u, 12288u, 12289u, 3u << 20}) {
    auto bytes = testfiles::Pattern(size, static_cast<unsigned>(size));
    std::vector<unsigned char> back;
    ASSERT_EQ(PushThenPullBack(bytes, &back), 0) << size;
    EXPECT_EQ(testfiles::Difference(back, bytes), "") << size;
    // Drops this size's transfers, so the largest image's packets are not added to those of all
    // the earlier sizes.
    e2e::ClearTranscript('A');
  }
  EXPECT_EQ(e2e::Violations('A'), std::vector<std::string>{});
}

TEST_F(EndToEnd, TranscriptShowsTheExactMessageSequence) {
  Plug("A");
  std::vector<unsigned char> back;
  ASSERT_EQ(PushThenPullBack(testfiles::Pattern(100), &back), 0);
  auto t = e2e::Transcript('A');
  // The 100 bytes go out as 48 + 48 + 4, three exchanges of opcode 6, and come back as 44 + 44 +
  // 12, three of opcode 9. Each set uses the selector one above its opcode. Data packets are
  // answered on that same selector, the other requests on selector 1.
  EXPECT_EQ(Sequence(t),
            (std::vector<std::string>{"S6:5", "G1:5", "S7:6", "G7:6", "S7:6", "G7:6", "S7:6", "G7:6",
                                      "S8:7", "G1:7", "S9:8", "G1:8", "S10:9", "G10:9", "S10:9", "G10:9",
                                      "S10:9", "G10:9", "S11:10", "G1:10"}));
  // Stops the case here if transfers are missing, since the checks below index up to 18.
  ASSERT_EQ(t.size(), 20u);
  // The push's information message and its last data packet, byte for byte.
  std::vector<uint8_t> info(52, 0);
  // Bytes not listed must be zero. Byte 12 holds the image's length, 100, and byte 8 the 3 packets
  // it takes.
  for (auto [at, value] : {std::pair<int, int>{0, 52}, {1, 5}, {2, 1}, {8, 3}, {12, 100}}) info[at] = static_cast<uint8_t>(value);
  EXPECT_EQ(t[0].bytes, info);
  EXPECT_EQ(t[6].bytes[0], 4);  // the last push packet carries 4 bytes, flagged last
  EXPECT_EQ(t[6].bytes[2], 1);
  EXPECT_EQ(t[6].bytes[3], 2);
  EXPECT_EQ(t[18].bytes[8], 0xFD);
}

TEST_F(EndToEnd, PullIsPacedFifteenMillisecondsPerPacket) {
  Plug("A");
  std::vector<unsigned char> back;
  ASSERT_EQ(PushThenPullBack(testfiles::Pattern(44 * 10 + 1), &back), 0);
  // PushThenPullBack has already pulled once, so its pauses are cleared and the same image is
  // pulled again to be counted alone.
  e2e::ResetPauses();
  std::string dest = Path();
  ASSERT_EQ(Call([&] { return Lib().pullFileArb(dest.c_str(), "image.bin"); }), 0);
  // 441 bytes are ten full 44-byte packets and one of a single byte: 11 packets, 11 pauses.
  EXPECT_EQ(e2e::Pauses15(), 11);
}

TEST_F(EndToEnd, SoftUpdateReportsProgressThenAppliesTheImage) {
  Plug("B");
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27927);
  EXPECT_LT(Call([] { return Lib().StartSoftUpdate(); }), 0);  // nothing pushed yet
  auto bytes = testfiles::Pattern(500);
  std::string src = Path(bytes);
  ASSERT_EQ(Call([&] { return Lib().pushFile(src.c_str()); }), 0);
  ASSERT_EQ(Call([] { return Lib().StartSoftUpdate(); }), 0);
  std::vector<int> percents, states;
  for (int i = 0; i < 4; ++i) {
    // The results start at -1, a value no check expects, so an output the library left unwritten
    // would show.
    int s = -1, p = -1, r = -1, m = -1;
    ASSERT_EQ(Call([&] { return Lib().GetDeviceStatus(&s, &p, &r, &m); }), 0);
    percents.push_back(p);
    states.push_back(s);
    EXPECT_EQ(m, 2);
  }
  // Each status call moves the emulated update on by a quarter, so the four calls see it through.
  // The state stays 1 until the call that reports 100, which gives 2.
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(states, (std::vector<int>{1, 1, 1, 2}));
  std::string firmware = Path();
  ASSERT_EQ(Call([&] { return Lib().pullFile(firmware.c_str()); }), 0);
  EXPECT_EQ(testfiles::Read(firmware), bytes);  // the applied image is the firmware in use
}

// The order of calls matters: each check relies on what the earlier ones left in the same camera,
// from the initial code "0000" to the clock and SSL setting read back at the end.
TEST_F(EndToEnd, PassCodesTimeAndSsl) {
  Plug("A");
  EXPECT_EQ(Call([] { return Lib().VerifyPassword("0000"); }), 0);
  EXPECT_LT(Call([] { return Lib().VerifyPassword("1234"); }), 0);
  EXPECT_EQ(Call([] { return Lib().SetPassword("new code"); }), 0);
  EXPECT_LT(Call([] { return Lib().VerifyPassword("0000"); }), 0);
  EXPECT_EQ(Call([] { return Lib().VerifyPassword("new code"); }), 0);
  // This code is 17 characters long and is turned down as an invalid argument, not as a wrong
  // code.
  EXPECT_EQ(Call([] { return Lib().VerifyPassword("seventeen chars!!"); }), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(Call([] { return Lib().SetDeviceTime("2026-12-22 18:00:00"); }), 0);
  EXPECT_EQ(Call([] { return Lib().ToggleSSL(); }), 0);
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), 0);
  std::string info = Path(), debug = Path();
  // Pulled after SetDeviceTime and ToggleSSL because the report shows their effect; an untouched
  // camera reports an unset clock and SSL off.
  EXPECT_EQ(Call([&] { return Lib().pullFileSysInfo(info.c_str()); }), 0);
  const std::string s = Text(info);
  EXPECT_NE(s.find("ssl: on"), std::string::npos) << s;
  EXPECT_NE(s.find("clock: 2026-12-22 18:00:00"), std::string::npos) << s;
  EXPECT_EQ(Call([&] { return Lib().pullFileDebug(debug.c_str()); }), 0);
  EXPECT_NE(Text(debug).find("generation 1"), std::string::npos);
  EXPECT_EQ(e2e::Violations('A'), std::vector<std::string>{});
}

TEST_F(EndToEnd, ModelsAreProbedInTheOrderACB) {
  Plug("B,C");
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27931);  // the probe tries C before B
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), 0);      // Connect tries B before C
  // Only WriteDebugLogs appears here, and C's transcript is empty although getDeviceType has just
  // found C: the model probe sends no messages.
  EXPECT_EQ(Sequence(e2e::Transcript('B')), (std::vector<std::string>{"S14:13", "G1:13"}));
  EXPECT_TRUE(e2e::Transcript('C').empty());

  // B is plugged ahead of A, so A being chosen by both calls cannot come from the plugging order.
  Plug("B,A");
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27922);
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), 0);
  EXPECT_EQ(e2e::Transcript('A').size(), 2u);
  EXPECT_TRUE(e2e::Transcript('B').empty());
}

TEST_F(EndToEnd, NoCamera) {
  // The value 5 marks the outputs as untouched. The check below shows that a failed call still
  // overwrites them, with 1000 for three and 0 for the model.
  int s = 5, p = 5, r = 5, m = 5;
  EXPECT_EQ(Call([&] { return Lib().GetDeviceStatus(&s, &p, &r, &m); }), results::kNotConnected);
  EXPECT_EQ((std::vector<int>{s, p, r, m}), (std::vector<int>{1000, 1000, 1000, 0}));
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), static_cast<int>(E_FAIL));
  // The source file exists and has content, so the push can fail only for want of a camera.
  std::string src = Path({1, 2}), dest = Path();
  EXPECT_EQ(Call([&] { return Lib().pushFile(src.c_str()); }), results::kNotConnected);
  EXPECT_EQ(Call([&] { return Lib().pullFile(dest.c_str()); }), results::kNotConnected);
}

TEST_F(EndToEnd, InjectedFaultsReachTheCaller) {
  const struct {
    const char* options;
    int result;
  } cases[] = {
      {"faults=1:wrong-opcode", static_cast<int>(E_FAIL)},
      {"faults=2:negative-status", -99},
      {"faults=1:fail-set", results::kGenFailure},
      {"faults=3:fail-get", results::kGenFailure},
      {"unplug-at=3", results::kNotConnected},
  };
  // Each case plugs a fresh camera, so no fault carries over. The unplug case must stay last,
  // because the check after the loop uses the camera it leaves behind.
  for (const auto& c : cases) {
    Plug("A", c.options);
    // 200 bytes need five data packets, four of 48 and one of 8, so the push is still under way
    // when the faults numbered 3 strike.
    std::string src = Path(testfiles::Pattern(200));
    EXPECT_EQ(Call([&] { return Lib().pushFile(src.c_str()); }), c.result) << c.options;
  }
  // An unplugged camera stays gone for the next call.
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), results::kNotConnected);
}

// Also in a folder whose name holds letters outside ASCII, as the user's
// profile folder may.
TEST_F(EndToEnd, AStateFolderCarriesTheCameraAcrossCameras) {
  // In UTF-8, whatever the host's code page: a Western and a Cyrillic
  // letter, one of which is outside any single-byte code page the host runs in.
  for (const char* name : {"state", "state \u00e9t\u00e9", "\u0416 state \u00e9"}) {
    SCOPED_TRACE(name);
    const std::string state = testfiles::UniquePath(name);
    std::filesystem::create_directory(testfiles::Utf8Path(state));
    Plug("A", "", state);
    auto bytes = testfiles::Pattern(300);
    std::string src = Path(bytes), dest = Path();
    // A camera holds its state folder for its life (a lock, one handle), so
    // these calls are not checked for handles left open.
    auto quiet = [](auto call) {
      StdoutCapture capture;
      return call();
    };
    ASSERT_EQ(quiet([&] { return Lib().pushFile(src.c_str()); }), 0);
    EXPECT_TRUE(std::filesystem::exists(testfiles::Utf8Path(state + "/images.sha256"))) << "the state is not kept there";
    Plug("A", "", state);  // a fresh camera, as in the next process
    ASSERT_EQ(quiet([&] { return Lib().pullFileArb(dest.c_str(), "image.bin"); }), 0);
    EXPECT_EQ(testfiles::Read(dest), bytes);
    e2e::UnplugAll();  // the folder is let go before it is removed
    std::filesystem::remove_all(testfiles::Utf8Path(state));
  }
}

TEST_F(EndToEnd, EightThreadsAtOnceNeverInterleave) {
  Plug("A");
  std::atomic<int> failures{0};
  // All threads push the same bytes, so a pull expects the same image whichever thread pushed
  // last.
  auto bytes = testfiles::Pattern(300);
  std::string src = Path(bytes);
  std::vector<std::string> dests;
  // The paths are made before the threads start, because Path appends to the fixture's list
  // without a lock.
  for (int i = 0; i < 8; ++i) dests.push_back(Path());
  {
    // One capture covers all the threads and ends after the joins, so the checks below can print.
    // Call is not used inside the threads, as its handle counts would mix in what the others hold.
    StdoutCapture quiet;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        e2e::ThreadBegin();
        for (int round = 0; round < 5; ++round) {
          int s, p, r, m;
          // A braced list is evaluated from left to right, so each thread pushes before it pulls.
          // Eight threads, five rounds and five calls make 200 calls.
          int results[] = {Lib().pushFile(src.c_str()), Lib().GetDeviceStatus(&s, &p, &r, &m),
                           Lib().pullFileArb(dests[i].c_str(), "image.bin"), Lib().WriteDebugLogs(),
                           Lib().getDeviceType()};
          // Counts negative results only, because getDeviceType succeeds with a positive model
          // number.
          for (int res : results) failures += res < 0;
        }
        e2e::ThreadEnd();
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(e2e::Violations('A'), std::vector<std::string>{});
  EXPECT_EQ(e2e::Held().objects, 0);
  for (auto& d : dests) EXPECT_EQ(testfiles::Read(d), bytes);
}

// Sessions recorded on Linux against the emulator (tests/recording/fixtures),
// replayed: the library gets the recorded results, and the replay follows the
// recording to its end.
TEST_F(EndToEnd, CommittedRecordingsReplay) {
  // Filled through a reference by the system information case and compared after the loop, since a
  // case itself yields just one number.
  std::string pulled;
  struct Case {
    const char* file;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"model.json", [] { return Lib().getDeviceType(); }, 27927},
      {"status.json",
       [] {
         int s = -1, p = -1, r = -1, m = -1;
         int hr = Lib().GetDeviceStatus(&s, &p, &r, &m);
         // Folds four outputs into one result: the model when the call succeeded and the rest are
         // zero, otherwise -7, which cannot match the expected 1.
         return hr == 0 && s == 0 && p == 0 && r == 0 ? m : -7;
       },
       1},
      {"push.json", [this] { return Lib().pushFile(Path(std::vector<unsigned char>(100, 'T')).c_str()); }, 0},
      {"pull-sysinfo.json",
       [this, &pulled] {
         std::string dest = Path();
         int r = Lib().pullFileSysInfo(dest.c_str());
         pulled = Text(dest);
         return r;
       },
       0},
      {"passcode-wrong.json", [] { return Lib().VerifyPassword("wrong-code"); }, -1},
      {"pull-missing.json", [this] { return Lib().pullFile_opt(Path().c_str(), 2, "missing.bin"); }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(e2e::PlugRecording(e2e::Recording(c.file)), 0);
    EXPECT_EQ(Call(c.call), c.result);
    // Starts at 99 so that the zero expected below must have been written by ReplayDeviation.
    size_t remaining = 99;
    EXPECT_EQ(e2e::ReplayDeviation(&remaining), "");
    EXPECT_EQ(remaining, 0u);
    // Removes this replay before the next recording is registered, so two replayed cameras are
    // never present together.
    e2e::UnplugAll();
  }
  EXPECT_EQ(pulled, "model: A\nclock: unset\nssl: off\npending image bytes: 0\napplied image bytes: 0\n");
}

TEST_F(EndToEnd, ARequestTheRecordingDoesNotHoldStopsTheReplayedCamera) {
  ASSERT_EQ(e2e::PlugRecording(e2e::Recording("status.json")), 0);
  // The recording goes on with a status request, a set on selector 16, while WriteDebugLogs sends
  // opcode 13 on selector 14. The first four exchanges match and the fifth is where they part.
  EXPECT_EQ(Call([] { return Lib().WriteDebugLogs(); }), static_cast<int>(0x80070079));
  size_t remaining = 99;
  const std::string report = e2e::ReplayDeviation(&remaining);
  EXPECT_NE(report.find("replay deviates at exchange 5 of 6:"), std::string::npos) << report;
  EXPECT_NE(report.find("expected: set selector 16"), std::string::npos) << report;
  EXPECT_NE(report.find("got:      set selector 14"), std::string::npos) << report;
  EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27922);  // its name is still listed
  EXPECT_LT(Call([] { return Lib().ToggleSSL(); }), 0);          // but it answers nothing
}

TEST_F(EndToEnd, ARecordingWhosePathHoldsLettersOutsideAsciiReplays) {
  // In UTF-8, as AStateFolderCarriesTheCameraAcrossCameras.
  for (const char* name : {"r\u00e9cording", "\u0437\u0430\u043f\u0438\u0441\u044c \u00e9"}) {
    SCOPED_TRACE(name);
    const std::string path = testfiles::UniquePath(name) + ".json";
    std::filesystem::copy_file(testfiles::FsPath(e2e::Recording("model.json")), testfiles::Utf8Path(path));
    ASSERT_EQ(e2e::PlugRecording(path), 0);
    EXPECT_EQ(Call([] { return Lib().getDeviceType(); }), 27927);
    e2e::UnplugAll();
    std::filesystem::remove(testfiles::Utf8Path(path));
  }
}

TEST_F(EndToEnd, ADamagedOrNewerRecordingIsRefused) {
  std::string path = Path();
  const std::string text = "{\"format\": \"tessera-session\", \"version\": 3, \"devices\": [], \"exchanges\": []}";
  // The text is well-formed JSON with the version set to 3 and both lists empty. The second path
  // below, with ".none" added, is never created, so a missing file is tried too.
  testfiles::Write(path, std::vector<unsigned char>(text.begin(), text.end()));
#ifdef _WIN32
  const int32_t refused = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);  // as the filter's registration says it
  EXPECT_EQ(e2e::PlugRecording(path), refused);
  EXPECT_EQ(e2e::PlugRecording(path + ".none"), refused);
#else
  // Here PlugRecording gives -1 for every refusal, so there is no particular reason to compare
  // with.
  EXPECT_NE(e2e::PlugRecording(path), 0);
  EXPECT_NE(e2e::PlugRecording(path + ".none"), 0);
#endif
}
