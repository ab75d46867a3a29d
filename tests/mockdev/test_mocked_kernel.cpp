// The real-camera path of the unchanged library, through a mocked kernel:
// sysfs and /dev/video nodes from a umockdev testbed, UVCIOC_CTRL_QUERY
// answered as uvcvideo answers it, the camera itself the emulator.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "TesseraBackEnd.h"
#include "mockdev/MockedKernel.h"
#include "platform/linux/Devices.h"
#include "platform/linux/RealCameras.h"
#include "platform/linux/testing/Testing.h"
#include "support/Files.h"

using mockdev::CameraLayout;
using mockdev::MockedKernel;
using mockdev::NodeKind;
using tessera::emulator::Model;

namespace {

// The literals are above INT_MAX and so unsigned; the cast gives the negative int that the exports
// return, so EXPECT_EQ compares two ints.
constexpr int kBadLength = static_cast<int>(0x80070018);
constexpr int kAccessDenied = static_cast<int>(0x80070005);
constexpr int kNotConnected = static_cast<int>(0x8007048F);
constexpr int kFail = static_cast<int>(0x80004005);

// The library's lines go to a scratch file instead of the test log; if the
// test failed meanwhile (its messages went there too), the file is shown.
class Quiet {
 public:
  // Text already buffered in stdout is flushed before descriptor 1 is swapped, or it would land in
  // the scratch file. dup2 makes descriptor 1 a second handle on that file, so closing the FILE
  // leaves the redirection in place.
  Quiet() : m_path(testfiles::UniquePath("quiet")) {
    fflush(stdout);
    m_saved = dup(1);
    FILE* sink = std::fopen(m_path.c_str(), "w");
    dup2(fileno(sink), 1);
    std::fclose(sink);
  }
  ~Quiet() {
    // Flushing comes before the swap back; otherwise the library's last buffered lines would
    // appear in the test log.
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    // HasFailure covers the whole running test, so a failure from before this object was made also
    // shows the file. The text goes to stderr, which was never redirected, and must be read before
    // the file is removed.
    if (::testing::Test::HasFailure()) {
      auto text = testfiles::Read(m_path);
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
    std::remove(m_path.c_str());
  }

 private:
  std::string m_path;
  int m_saved;
};

// The video nodes this process holds open (the testbed's own sockets come and
// go on its thread, so only the nodes are counted).
int OpenVideoNodes() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[PATH_MAX];
      // readlink writes no terminator, so one byte is kept free for the zero set below. The
      // entries "." and ".." are not links; they fail here and are skipped.
      ssize_t len = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      target[len] = 0;
      // A substring match also counts a node whose path has a prefix before /dev/video.
      n += std::strstr(target, "/dev/video") != nullptr;
    }
    closedir(d);
  }
  return n;
}

// The plain camera the tests start from: only the model and its matching product id are set, and
// all else keeps the defaults of CameraLayout. A test then changes just the field it is about.
CameraLayout Layout(Model model) {
  CameraLayout s;
  s.emulator.model = model;
  s.pid = model == Model::A ? "6d12" : model == Model::B ? "6d17" : "6d1b";
  return s;
}

// The platform settings belong to the process, not to a test, so SetUp puts them in a known state
// and TearDown undoes the filter and the sleep switch. Each test gets its own kernel without
// cameras; tests that loop over rows leave it empty and build a local bed per row, so that no
// camera state passes from one row to the next.
class MockedKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera::platform::UnregisterAllVirtualDevices();
    tessera::platform::SetRealCamerasEnabled(true);
    tessera::platform::SetRealCameraFilter("");
    tessera::platform::SetRealSleep(false);  // the pull's pauses are counted, not waited
  }
  void TearDown() override {
    tessera::platform::SetRealCameraFilter("");
    tessera::platform::SetRealSleep(true);
    for (auto& p : m_paths) std::remove(p.c_str());
  }
  // With content, the file is written at once and can serve as a push source. Without it only a
  // name is reserved, for a pull to create. Either way TearDown removes the path, and a name that
  // never became a file does no harm there.
  std::string Path(const std::vector<unsigned char>& content = {}) {
    std::string p = testfiles::UniquePath("mockdev");
    if (!content.empty()) testfiles::Write(p, content);
    m_paths.push_back(p);
    return p;
  }
  MockedKernel kernel;
  std::vector<std::string> m_paths;
};

}  // namespace

TEST_F(MockedKernelTest, EveryExportWorksOnEachModel) {
  const struct {
    Model model;
    int type;
    int statusModel;
  } rows[] = {{Model::A, 27922, 1}, {Model::B, 27927, 2}, {Model::C, 27931, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    MockedKernel bed;
    auto& cam = bed.Add(Layout(row.model));
    Quiet quiet;
    EXPECT_EQ(getDeviceType(), row.type);
    auto image = testfiles::Pattern(1000, row.type);
    // This is an ASSERT because the pulls below compare what they get with this image; without the
    // push they would only add misleading failures.
    ASSERT_EQ(pushFile(Path(image).c_str()), 0);
    std::string back = Path();
    ASSERT_EQ(pullFileArb(back.c_str(), "image.bin"), 0);
    EXPECT_EQ(testfiles::Read(back), image);
    std::string opt = Path();
    EXPECT_EQ(pullFile_opt(opt.c_str(), 2, "image.bin"), 0);
    EXPECT_EQ(testfiles::Read(opt), image);
    EXPECT_EQ(pullFile(Path().c_str()), 0);
    EXPECT_EQ(WriteDebugLogs(), 0);
    EXPECT_EQ(pullFileDebug(Path().c_str()), 0);
    EXPECT_EQ(SetDeviceTime("2026-12-23 05:00:00"), 0);
    EXPECT_EQ(cam.emulator->ClockText(), "2026-12-23 05:00:00");
    EXPECT_EQ(VerifyPassword("0000"), 0);
    EXPECT_EQ(SetPassword("4321"), 0);
    EXPECT_EQ(VerifyPassword("4321"), 0);
    // Any negative value is accepted, as failing results are negative ints. The password "0000"
    // passed three lines earlier, so this shows that SetPassword replaced it rather than added
    // another.
    EXPECT_LT(VerifyPassword("0000"), 0);
    EXPECT_EQ(ToggleSSL(), 0);
    EXPECT_TRUE(cam.emulator->Ssl());
    std::string info = Path();
    EXPECT_EQ(pullFileSysInfo(info.c_str()), 0);
    EXPECT_FALSE(testfiles::Read(info).empty());
    EXPECT_EQ(StartSoftUpdate(), 0);
    int status = -1, percent = -1, result = -1, model = -1;
    EXPECT_EQ(GetDeviceStatus(&status, &percent, &result, &model), 0);
    EXPECT_EQ(model, row.statusModel);
    EXPECT_EQ(percent, 25);
    // The count is taken after the real status call, so any further transfer must come from the
    // simulated one. That call gets the same four variables, which is why model and percent are
    // checked before it.
    const uint64_t transfers = cam.emulator->TransferCount();
    GetDeviceStatus_sim(&status, &percent, &result, &model);  // a file, not the camera
    EXPECT_EQ(cam.emulator->TransferCount(), transfers);
    EXPECT_EQ(cam.emulator->Violations(), std::vector<std::string>{});
  }
}

TEST_F(MockedKernelTest, DisplayNameAndModelComeFromSysfs) {
  kernel.Add(Layout(Model::B));
  auto cameras = tessera::platform::ListRealCameras();
  ASSERT_EQ(cameras.size(), 1u);
  const auto& c = cameras[0];
  // The name is built from sysfs facts: interface 3 appears both as mi_03 and as the last number
  // of 1-1:1.3, where the 1 before the dot is the configuration.
  EXPECT_EQ(c.displayName,
            u"\\\\?\\usb#vid_3a7e&pid_6d17&mi_03#1-1:1.3#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(c.vendorId + ":" + c.productId, "3a7e:6d17");
  EXPECT_EQ(c.node, "/dev/video0");
  // The camera owns both of its nodes, but only the first, the capture node, is the one to open.
  EXPECT_EQ(c.nodes, (std::vector<std::string>{"/dev/video0", "/dev/video1"}));
  EXPECT_EQ(c.extensionUnitId, mockdev::kUnitId);
  EXPECT_EQ(c.controlLength, 52);
  EXPECT_EQ(c.status, S_OK);
  Quiet quiet;
  EXPECT_EQ(getDeviceType(), 27927);
}

// Node choice and descriptors: each layout must still reach the extension
// unit; a wrong choice shows as ENOENT (0x80070490) or ENOTTY from the driver.
TEST_F(MockedKernelTest, TheCaptureNodeOfTheUnitsChainInTheActiveConfigurationIsUsed) {
  // The expected node is the capture entry whose flag is true, and its index in the list is its
  // video number. In the third row entry 0 is a capture node too, but entry 2 has the flag, so
  // taking the first capture node would give /dev/video0 instead of /dev/video2.
  const struct {
    const char* name;
    bool twoConfigurations;
    std::vector<mockdev::NodeLayout> nodes;
    const char* node;
  } rows[] = {
      {"two configurations", true, {{NodeKind::Capture, true}, {NodeKind::Metadata, false}}, "/dev/video0"},
      {"metadata node first", false, {{NodeKind::Metadata, false}, {NodeKind::Capture, true}}, "/dev/video1"},
      {"two streaming chains", false,
       {{NodeKind::Capture, false}, {NodeKind::Metadata, false}, {NodeKind::Capture, true},
        {NodeKind::Metadata, false}},
       "/dev/video2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MockedKernel bed;
    CameraLayout layout = Layout(Model::A);
    layout.twoConfigurations = row.twoConfigurations;
    layout.nodes = row.nodes;
    auto& cam = bed.Add(layout);
    auto cameras = tessera::platform::ListRealCameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].node, row.node);
    Quiet quiet;
    // The right node name is not enough: a set, a push and a pull have to get through the driver
    // on that node and reach the emulator.
    EXPECT_EQ(SetDeviceTime("2026-12-23 05:10:00"), 0);
    std::string back = Path();
    ASSERT_EQ(pushFile(Path(testfiles::Pattern(200)).c_str()), 0);
    ASSERT_EQ(pullFileArb(back.c_str(), "image.bin"), 0);
    EXPECT_EQ(testfiles::Read(back), testfiles::Pattern(200));
    EXPECT_EQ(cam.emulator->Violations(), std::vector<std::string>{});
  }
}

TEST_F(MockedKernelTest, AControlLengthOtherThan52FailsConnect) {
  CameraLayout layout = Layout(Model::A);
  layout.controlLength = 64;
  auto& cam = kernel.Add(layout);
  auto cameras = tessera::platform::ListRealCameras();
  ASSERT_EQ(cameras.size(), 1u);
  // The camera is still listed, with the length that was found and the reason it cannot be used,
  // rather than left out.
  EXPECT_EQ(cameras[0].controlLength, 64);
  EXPECT_EQ(cameras[0].status, kBadLength);
  Quiet quiet;
  EXPECT_EQ(getDeviceType(), 27922);  // names only
  EXPECT_EQ(SetDeviceTime("2026-12-23 05:20:00"), kBadLength);
  EXPECT_EQ(pushFile(Path(testfiles::Pattern(10)).c_str()), kBadLength);
  // An empty transcript shows that the calls were refused before any request reached the camera.
  EXPECT_TRUE(cam.emulator->Transcript().empty());
}

namespace {

// Root passes every permission check; the test thread gives up the two
// capabilities that allow it, so that a node of mode 000 is refused.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    // This version passes the sets as two structs of 32 bits each. Both capabilities have numbers
    // below 32, so only the first struct is changed. The zeroed pid in the header means the
    // calling thread.
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, m_saved, sizeof reduced);
    // Only the effective set is reduced. The permitted set keeps both bits, and that is what lets
    // the destructor raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~WithoutFileAccessOverride() {
    // If either system call failed, m_changed is still false and nothing is put back.
    if (m_changed) syscall(SYS_capset, &m_header, m_saved);
  }

 private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[2]{};
  bool m_changed = false;
};

}  // namespace

TEST_F(MockedKernelTest, ANodeWithoutAccessFailsConnectWithAccessDenied) {
  CameraLayout layout = Layout(Model::A);
  layout.nodeMode = 0;
  auto& cam = kernel.Add(layout);
  // The capabilities are dropped only once the camera is in place, and stay dropped until the test
  // body ends. Without this a run as root would open the node of mode 000 and the refusal would
  // never happen.
  WithoutFileAccessOverride dropped;
  auto cameras = tessera::platform::ListRealCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].status, kAccessDenied);
  EXPECT_EQ(cameras[0].openErrno, EACCES);
  Quiet quiet;
  // The model is told from the ids in sysfs, so it needs no open and works on a node that refuses
  // access.
  EXPECT_EQ(getDeviceType(), 27922);
  EXPECT_EQ(WriteDebugLogs(), kAccessDenied);
  EXPECT_EQ(pushFile(Path(testfiles::Pattern(10)).c_str()), kAccessDenied);
  EXPECT_TRUE(cam.emulator->Transcript().empty());
}

TEST_F(MockedKernelTest, UnplugMidTransferEndsItAndReleasesEverything) {
  for (int k : {1, 2, 4}) {
    SCOPED_TRACE(k);
    MockedKernel bed;
    CameraLayout layout = Layout(Model::A);
    layout.emulator.unplugAt = k;
    auto& cam = bed.Add(layout);
    {
      Quiet quiet;
      getDeviceType();  // the first camera call creates the process's arbiter, which stays
    }
    // Both baselines are taken after the first camera call. Taken earlier, the arbiter that stays
    // for the life of the process would look like something the push failed to release.
    auto ledger = tessera::platform::Ledger();
    int nodes = OpenVideoNodes();
    {
      Quiet quiet;
      EXPECT_EQ(pushFile(Path(testfiles::Pattern(500)).c_str()), kNotConnected);
      EXPECT_EQ(SetDeviceTime("2026-12-23 05:35:00"), kNotConnected);  // its nodes answer ENODEV now
    }
    EXPECT_EQ(tessera::platform::Ledger(), ledger);
    EXPECT_EQ(OpenVideoNodes(), nodes);
    // Up to here the nodes exist but their device is gone; Remove takes the nodes away as well,
    // which is the second state to check.
    bed.Remove(cam);
    // The results are kept outside the block so that they are checked after Quiet has given stdout
    // back, and a failure message goes straight to the log.
    int type, time;
    {
      Quiet quiet;
      type = getDeviceType();
      time = SetDeviceTime("2026-12-23 05:35:00");
    }
    EXPECT_EQ(type, kFail);
    EXPECT_EQ(time, kNotConnected);  // no video device at all
  }
}

// What the driver reports for a failing SET_CUR, as the export returns it.
TEST_F(MockedKernelTest, DriverErrorsReachTheCallerMapped) {
  // Each row uses one way to fail: an errno from the driver, a stall with a request error code, or
  // capability bits. The unused ones hold 0 for failErrno and -1 for stallCode, since 0 is a stall
  // code of its own. In info, bit 0 stands for GET and bit 1 for SET, so 0x03 allows both and 0x01
  // refuses SET_CUR.
  const struct {
    const char* name;
    int failErrno, stallCode;
    unsigned char info;
    int expected;
  } rows[] = {
      {"interrupted: asked again", EINTR, -1, 0x03, 0},
      {"timed out", ETIMEDOUT, -1, 0x03, static_cast<int>(0x80070079)},
      {"protocol error", EPROTO, -1, 0x03, static_cast<int>(0x8007001F)},
      {"gone", ENODEV, -1, 0x03, kNotConnected},
      // Every request error code, as the kernel rows meet them through the real driver.
      {"stall without a code", 0, 0, 0x03, static_cast<int>(0x8007001F)},
      {"stall: not ready", 0, 1, 0x03, static_cast<int>(0x800700AA)},
      {"stall: wrong state", 0, 2, 0x03, static_cast<int>(0x8007139F)},
      {"stall: power", 0, 3, 0x03, static_cast<int>(0x80070015)},
      {"stall: out of range", 0, 4, 0x03, static_cast<int>(0x8007000D)},
      {"stall: invalid unit", 0, 5, 0x03, static_cast<int>(0x8007001F)},
      {"stall: invalid control", 0, 6, 0x03, static_cast<int>(0x8007001F)},
      {"stall: invalid request", 0, 7, 0x03, static_cast<int>(0x8007001F)},
      {"stall: invalid value within range", 0, 8, 0x03, static_cast<int>(0x80070057)},
      {"stall: unknown code", 0, 255, 0x03, static_cast<int>(0x8007001F)},
      {"control without SET_CUR", 0, -1, 0x01, static_cast<int>(0x80070032)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MockedKernel bed;
    CameraLayout layout = Layout(Model::A);
    layout.info = row.info;
    if (row.failErrno) {
      // Only the first SET_CUR is made to fail. The EINTR row depends on this: the library asks
      // again, the second attempt goes through and the call returns 0.
      layout.failSetAt = 1;
      layout.failErrno = row.failErrno;
    }
    if (row.stallCode >= 0) {
      layout.stallAt = 1;
      layout.stallCode = row.stallCode;
    }
    auto& cam = bed.Add(layout);
    Quiet quiet;
    EXPECT_EQ(SetDeviceTime("2026-12-23 05:30:00"), row.expected);
    // This checks both directions: the clock must hold the new time when the call succeeded and
    // must not when it failed, so an error reported after the change took effect would be caught.
    EXPECT_EQ(cam.emulator->ClockText() == "2026-12-23 05:30:00", row.expected == 0);
  }
}

// uvcvideo sets a control up on its first use and answers ENOENT when the
// camera goes meanwhile: that is a camera no longer connected, not a missing unit.
TEST_F(MockedKernelTest, ACameraGoneDuringTheDriversSetUpIsNotConnected) {
  const struct {
    int selector;     // at connect, the push's first request, the pull's, the status query's
    int goneAfterMs;  // when its nodes say ENODEV
  } rows[] = {{1, 0}, {6, 0}, {9, 0}, {16, 0}, {1, 300}, {6, 300}, {16, 300}};
  for (const auto& row : rows) {
    const int selector = row.selector;
    SCOPED_TRACE(std::to_string(selector) + " then ENODEV after " + std::to_string(row.goneAfterMs) + " ms");
    MockedKernel bed;
    CameraLayout layout = Layout(Model::A);
    layout.goneAtSetupOf = selector;
    layout.goneAfterMs = row.goneAfterMs;
    bed.Add(layout);
    Quiet quiet;
    std::string src = testfiles::UniquePath("push");
    testfiles::Write(src, std::vector<unsigned char>(100, 'x'));
    int a = 0, b = 0, c = 0, d = 0;
    int r = selector == 9    ? pullFileSysInfo(testfiles::UniquePath("pull").c_str())
            : selector == 16 ? GetDeviceStatus(&a, &b, &c, &d)
                             : pushFile(src.c_str());
    EXPECT_EQ(r, kNotConnected);
    std::remove(src.c_str());
  }
}

TEST_F(MockedKernelTest, ACameraOfAnotherVendorIsIgnored) {
  CameraLayout other = Layout(Model::A);
  other.vid = "046d";
  other.pid = "0825";
  // The stranger is plugged first and so takes the lowest node numbers; the library has to look
  // past it to find the camera added later.
  auto& stranger = kernel.Add(other);
  {
    Quiet quiet;
    EXPECT_EQ(getDeviceType(), kFail);
    // A video device is present but none is ours, which gives the general failure. With no video
    // device at all the same call returns kNotConnected, as the unplug test shows.
    EXPECT_EQ(SetDeviceTime("2026-12-23 05:40:00"), kFail);
  }
  auto& ours = kernel.Add(Layout(Model::C));
  Quiet quiet;
  EXPECT_EQ(getDeviceType(), 27931);
  EXPECT_EQ(SetDeviceTime("2026-12-23 05:40:00"), 0);
  EXPECT_EQ(ours.emulator->ClockText(), "2026-12-23 05:40:00");
  EXPECT_TRUE(stranger.emulator->Transcript().empty());
}

TEST_F(MockedKernelTest, TheHostsFilterDecidesWhichCameraTheExportsSee) {
  auto& a = kernel.Add(Layout(Model::A));  // video0, video1
  auto& b = kernel.Add(Layout(Model::B));  // video2, video3
  Quiet quiet;
  EXPECT_EQ(getDeviceType(), 27922);  // the first match
  const struct {
    const char* filter;
    int type;
  } rows[] = {{"/dev/video2", 27927}, {"/dev/video3", 27927}, {"3A7E:6D17", 27927},
              {"3a7e:6d12", 27922},   {"/dev/video9", kFail},  {"1234:5678", kFail}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.filter);
    ASSERT_TRUE(tessera::platform::SetRealCameraFilter(row.filter));
    EXPECT_EQ(getDeviceType(), row.type);
  }
  ASSERT_TRUE(tessera::platform::SetRealCameraFilter("/dev/video2"));
  EXPECT_EQ(SetDeviceTime("2026-12-23 05:50:00"), 0);
  EXPECT_EQ(b.emulator->ClockText(), "2026-12-23 05:50:00");
  EXPECT_TRUE(a.emulator->Transcript().empty());
  auto cameras = tessera::platform::ListRealCameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_FALSE(cameras[0].selected);
  EXPECT_TRUE(cameras[1].selected);
  for (const char* bad : {"video2", "3a7e", "3a7e:6d1", "xyzw:6d12", "3a7e:6d123", "3a7e:", ":6d12", "/dev/"}) {
    EXPECT_FALSE(tessera::platform::SetRealCameraFilter(bad)) << bad;
  }
  EXPECT_EQ(getDeviceType(), 27927);  // a refused filter changes nothing
}

namespace {

// Runs the built tessera against the testbed (the child inherits the
// preload and the testbed's location; its ioctls come back to this
// process's handlers). Standard error is folded into the output.
std::string Tessera(const std::string& args, int* status, bool withoutFileAccessOverride = false) {
  std::string command;
  // Root would regain its override at exec; the bounding set keeps it out.
  if (withoutFileAccessOverride && geteuid() == 0) command = "setpriv --bounding-set -dac_override,-dac_read_search ";
  command += std::string("'") + std::getenv("TESSERA_CLI") + "' " + args + " 2>&1";
  std::string out;
  *status = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // What it said counts only if tessera ran: one of its own statuses (0 to 3),
  // not the shell's 126 or 127, a signal or a failed popen.
  if (*status < 0 || *status > 3) ADD_FAILURE() << "tessera did not run (status " << *status << "): " << out;
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(MockedKernelTest, TesseraListsFindsAndDrivesTheMockedCamera) {
  if (!std::getenv("TESSERA_CLI")) GTEST_SKIP() << "TESSERA_CLI names the built tessera";
  auto& a = kernel.Add(Layout(Model::A));
  int status = -1;
  std::string out = Tessera("model", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "model: 27922")) << out;
  out = Tessera("time '2026-12-23 06:00:00'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(a.emulator->ClockText(), "2026-12-23 06:00:00");
  std::string image = Path(testfiles::Pattern(300));
  out = Tessera("push '" + image + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(a.emulator->PendingImage(), testfiles::Pattern(300));

  // With one camera the library's own open is the only one: naming the camera opens nothing.
  a.queryCaps = 0;
  out = Tessera("status", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(a.queryCaps, 1);
  a.queryCaps = 0;
  out = Tessera("model", &status);
  EXPECT_EQ(a.queryCaps, 0);

  out = Tessera("list", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "3a7e:6d12  model A  /dev/video0  interface 3  extension unit 6  usable  (in use)")) << out;
  out = Tessera("list --json", &status);
  EXPECT_TRUE(Has(out, "{\"command\":\"list\",\"result\":0,")) << out;  // one object, as every subcommand
  for (const char* field : {"\"vid\":\"3a7e\"", "\"pid\":\"6d12\"", "\"node\":\"/dev/video0\"",
                            "\"extension_unit\":6", "\"control_length\":52", "\"usable\":true"}) {
    EXPECT_TRUE(Has(out, field)) << field << "\n" << out;
  }

  auto& b = kernel.Add(Layout(Model::B));
  out = Tessera("model", &status);
  EXPECT_TRUE(Has(out, "2 cameras found; using 3a7e:6d12 (model A) on /dev/video0")) << out;
  out = Tessera("--device /dev/video2 model", &status);
  EXPECT_TRUE(Has(out, "model: 27927")) << out;
  EXPECT_FALSE(Has(out, "cameras found")) << out;
  out = Tessera("--device 3a7e:6d17 time '2026-12-23 06:10:00'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(b.emulator->ClockText(), "2026-12-23 06:10:00");
  EXPECT_EQ(a.emulator->ClockText(), "2026-12-23 06:00:00");
  out = Tessera("--device 3a7e:6d17 list", &status);  // the camera named is the one in use
  EXPECT_TRUE(Has(out, "3a7e:6d17  model B  /dev/video2  interface 3  extension unit 6  usable  (in use)")) << out;
  EXPECT_FALSE(Has(out, "/dev/video0  interface 3  extension unit 6  usable  (in use)")) << out;
  out = Tessera("--device video2 model", &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(Has(out, "/dev/videoN or VID:PID")) << out;
}

TEST_F(MockedKernelTest, TesseraListNamesWhatKeepsACameraFromUse) {
  if (!std::getenv("TESSERA_CLI")) GTEST_SKIP() << "TESSERA_CLI names the built tessera";
  CameraLayout locked = Layout(Model::A);
  locked.nodeMode = 0;
  kernel.Add(locked);
  CameraLayout other = Layout(Model::C);
  other.controlLength = 64;
  kernel.Add(other);
  int status = -1;
  // The last argument keeps the file access override from the child; as root it would otherwise
  // open the locked node and report no trouble.
  std::string out = Tessera("list", &status, true);
  EXPECT_TRUE(Has(out, "no access to /dev/video0")) << out;
  EXPECT_TRUE(Has(out, "70-tessera-camera.rules")) << out;
  EXPECT_TRUE(Has(out, "control is 64 bytes long, not 52")) << out;
  // The locked camera comes first and is the one the exports would pick, so the mark is missing
  // from it, and it does not move on to the second camera, which is unusable for its length.
  EXPECT_FALSE(Has(out, "(in use)")) << out;  // the camera the exports open cannot be used
  out = Tessera("model", &status, true);
  EXPECT_TRUE(Has(out, "model: 27922")) << out;  // the name alone needs no access
  out = Tessera("time", &status, true);
  // Setting the time has to open the node, so here the refusal ends in exit code 1 with the access
  // denied result in the text.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Has(out, "0x80070005")) << out;
}
