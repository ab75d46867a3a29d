// Finding the camera and opening its extension unit, against virtual devices.
#include <gtest/gtest.h>

#include "device/VideoCaptureDevice.h"
#include "device/XuChannel.h"
#include "support/Capture.h"
#include "support/Results.h"
#include "support/ScriptedCamera.h"

using tessera::platform::ArmFault;
using tessera::platform::FaultPoint;
using tessera::platform::CaptureDeviceInfo;

namespace {

// Checks how a camera is found among the registered capture devices, and what each failing step
// returns and prints. Virtual devices are added with chosen paths and results, a device object
// runs its search, and the captured output is compared line by line. Connect goes through the
// models in turn and opens the one it finds, while ProbeDeviceType answers with a model number. An
// armed fault waits until its step is reached, so it can also show that a step was never reached.
const std::string kNotConnected =
    "Function[CVideoCaptureDevice::Initialize]:Device Not connected! with HRESULT -2147023729";
// -2147467259 is E_FAIL: there were devices, but none could be used. An empty category gives the
// not-connected line above instead.
const std::string kFailedToFilter =
    "Function[CVideoCaptureDevice::Initialize]:Failed to filter! with HRESULT -2147467259";

class Discovery : public PlatformTest {
 protected:
  std::shared_ptr<ScriptedCamera> Add(const std::u16string& name,
                                      void (*tweak)(CaptureDeviceInfo&) = nullptr) {
    auto camera = std::make_shared<ScriptedCamera>();
    CaptureDeviceInfo info = CameraInfo(name, camera);
    // Applied before the entry is registered, so the search never sees the device without its
    // tweak.
    if (tweak) tweak(info);
    m_devices.push_back(std::make_unique<ScopedDevice>(std::move(info)));
    return camera;
  }
  void TearDown() override {
    // Removes the virtual devices while the platform state they belong to is still up.
    m_devices.clear();
    PlatformTest::TearDown();
  }
  std::vector<std::unique_ptr<ScopedDevice>> m_devices;
};

// Event requests come from the notification trial in Connect, so a camera counts as opened only
// once Connect has got that far with it.
bool Opened(const ScriptedCamera& c) { return !c.events.empty(); }

}  // namespace

TEST_F(Discovery, ConnectTriesModelsInOrderAndProbeInItsOwnOrder) {
  // B is registered before A, so A being opened shows that the order of models decides and not the
  // order of devices.
  auto b = Add(CameraName("6d17"));
  auto a = Add(CameraName("6d12"));
  {
    CPanoVideoCaptureDevice device;
    EXPECT_GE(device.Connect(), 0);
    EXPECT_TRUE(Opened(*a));
    EXPECT_FALSE(Opened(*b));
  }
  m_devices.erase(m_devices.begin() + 1);  // only B left, then add C
  auto c = Add(CameraName("6d1b"));
  {
    CPanoVideoCaptureDevice device;
    EXPECT_GE(device.Connect(), 0);
    EXPECT_TRUE(Opened(*b));
    EXPECT_FALSE(Opened(*c));
  }
  CPanoVideoCaptureDevice probe;
  // B and C are both present: Connect has just chosen B, while the probe answers 27931, which is
  // C.
  EXPECT_EQ(probe.ProbeDeviceType(), 27931);
}

TEST_F(Discovery, OnlyTheFirstMatchingDeviceIsTried) {
  // The first device matches but cannot be bound. The second has the same model and no fault, and
  // must still be left alone.
  auto first = Add(CameraName("6d12"), [](CaptureDeviceInfo& s) { s.bindResult = results::kAccessDenied; });
  auto second = Add(CameraName("6d12"));
  auto b = Add(CameraName("6d17"));
  CPanoVideoCaptureDevice device;
  StdoutCapture out;
  EXPECT_GE(device.Connect(), 0);
  EXPECT_FALSE(Opened(*second));
  EXPECT_TRUE(Opened(*b));  // the next model, not the next device
  // Both lines come from the failed attempt at the first model; the successful attempt at B prints
  // nothing.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             "Function[CVideoCaptureDevice::Initialize]:Failed to bind to the object! "
                             "with HRESULT -2147024891",
                             kFailedToFilter}));
}

TEST_F(Discovery, ProbeMatchesAnyInterfaceConnectOnlyInterfaceThree) {
  // The path names interface 0. The probe accepts it, but Connect looks for "mi_03" and finds no
  // match.
  Add(CameraName("6d12", 0));
  CPanoVideoCaptureDevice probe;
  EXPECT_EQ(probe.ProbeDeviceType(), 27922);
  CPanoVideoCaptureDevice device;
  StdoutCapture out;
  EXPECT_EQ(device.Connect(), E_FAIL);
  // One line for each of the three models tried, then the closing line.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{kFailedToFilter, kFailedToFilter, kFailedToFilter,
                                                   "Can't find device!!!!"}));
}

TEST_F(Discovery, MatchingIsCaseSensitive) {
  // The same ids in upper case. The search compares text as it stands, unlike UsbIdsFromPath,
  // which reads both cases.
  Add(u"\\\\?\\USB#VID_3A7E&PID_6D12&MI_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  CPanoVideoCaptureDevice probe;
  EXPECT_EQ(probe.ProbeDeviceType(), E_FAIL);
  CPanoVideoCaptureDevice device;
  StdoutCapture out;
  EXPECT_EQ(device.Connect(), E_FAIL);
}

// Each part the fragments hold keeps its own case; the parts they leave out
// may be spelt in any.
TEST_F(Discovery, EachPartOfAFragmentIsMatchedInItsCase) {
  const struct {
    std::u16string path;
    bool connects;
    int probe;
  } rows[] = {
      {u"\\\\?\\usb#vid_3a7e&pid_6d12&MI_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", false, 27922},
      {u"\\\\?\\usb#vid_3a7e&PID_6d12&mi_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", false, E_FAIL},
      {u"\\\\?\\usb#VID_3a7e&pid_6d12&mi_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", false, E_FAIL},
      {u"\\\\?\\usb#vid_3A7E&pid_6d12&mi_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", false, E_FAIL},
      {u"\\\\?\\USB#vid_3a7e&pid_6d12&mi_03#7&1F2E&0&0003#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL", true,
       27922},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path.begin(), row.path.end()));
    m_devices.clear();
    auto camera = Add(row.path);
    CPanoVideoCaptureDevice probe;
    EXPECT_EQ(probe.ProbeDeviceType(), row.probe);
    CPanoVideoCaptureDevice device;
    StdoutCapture out;
    EXPECT_EQ(device.Connect() >= 0, row.connects);
    EXPECT_EQ(Opened(*camera), row.connects);
  }
}

TEST_F(Discovery, EmptyCategory) {
  CPanoVideoCaptureDevice device;
  StdoutCapture out;
  EXPECT_EQ(device.Connect(), results::kNotConnected);
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{kNotConnected, kNotConnected, kNotConnected,
                                                   "Can't find device!!!!"}));
  CPanoVideoCaptureDevice probe;
  // The probe reports an empty category as a plain E_FAIL, where Connect passes on kNotConnected.
  EXPECT_EQ(probe.ProbeDeviceType(), E_FAIL);
}

TEST_F(Discovery, FilterWithoutOutputPinStillConnects) {
  auto a = Add(CameraName("6d12"), [](CaptureDeviceInfo& s) { s.pins = {tessera::platform::kPinInput}; });
  CVideoCaptureDevice base;
  EXPECT_EQ(base.Initialize(u"vid_3a7e&pid_6d12&mi_03"), S_FALSE);
  EXPECT_TRUE(base.IsBound());
  base.ReleaseFilter();
  CPanoVideoCaptureDevice device;
  EXPECT_EQ(device.Connect(), S_OK);
  EXPECT_TRUE(Opened(*a));
}

TEST_F(Discovery, FailedEventCreationEnumeratesNothing) {
  Add(CameraName("6d12"));
  for (int probe = 0; probe < 2; ++probe) {
    ArmFault(FaultPoint::NotifyEvent, ERROR_NOT_ENOUGH_MEMORY);
    ArmFault(FaultPoint::SearchAllocator, static_cast<uint32_t>(E_FAIL));  // would fire on any enumeration
    CPanoVideoCaptureDevice device;
    StdoutCapture out;
    EXPECT_EQ(probe ? device.ProbeDeviceType() : device.Connect(), results::kNotEnoughMemory);
    EXPECT_EQ(out.Text(), "");
    CVideoCaptureDevice check;  // the allocator fault is still armed: nothing enumerated
    StdoutCapture quiet;
    EXPECT_EQ(check.GetDeviceType(u"x"), E_FAIL);
  }
}

// Each failing step of Initialize, its result and its trace.
TEST_F(Discovery, InitializeFailureRows) {
  const std::string ctx = "Function[CVideoCaptureDevice::Initialize]:";
  const std::string pin = ctx + "Failed to get the capture (output) pin! with HRESULT -2147024891";
  struct Row {
    const char* name;
    FaultPoint fault;  // kCount: none; the device tweak applies instead
    void (*tweak)(CaptureDeviceInfo&);
    HRESULT result;
    std::vector<std::string> lines;
  } rows[] = {
      {"allocator", FaultPoint::SearchAllocator, nullptr, results::kAccessDenied,
       {ctx + " CoGetMalloc() failed! with HRESULT -2147024891"}},
      {"enumerator", FaultPoint::SearchEnumerator, nullptr, results::kAccessDenied,
       {ctx + "Creation of System Device Enumerator failed! with HRESULT -2147024891"}},
      {"class enumerator", FaultPoint::SearchCategory, nullptr, results::kNotConnected,
       {kNotConnected}},
      {"display name", FaultPoint::kCount, [](CaptureDeviceInfo& s) { s.displayNameResult = E_OUTOFMEMORY; },
       E_FAIL, {kFailedToFilter}},
      {"bind", FaultPoint::kCount, [](CaptureDeviceInfo& s) { s.bindResult = results::kAccessDenied; }, E_FAIL,
       {ctx + "Failed to bind to the object! with HRESULT -2147024891", kFailedToFilter}},
      {"pin enumeration", FaultPoint::kCount, [](CaptureDeviceInfo& s) { s.enumPinsResult = results::kAccessDenied; },
       results::kAccessDenied, {pin}},
      {"pin next", FaultPoint::kCount, [](CaptureDeviceInfo& s) { s.pinNextResult = results::kAccessDenied; }, results::kAccessDenied,
       {pin}},
      {"pin query", FaultPoint::kCount, [](CaptureDeviceInfo& s) { s.pinInfoResult = results::kAccessDenied; }, results::kAccessDenied,
       {pin}},
  };
  for (const Row& row : rows) {
    m_devices.clear();
    Add(CameraName("6d12"), row.tweak);
    if (row.fault != FaultPoint::kCount) ArmFault(row.fault, static_cast<uint32_t>(results::kAccessDenied));
    CVideoCaptureDevice device;
    StdoutCapture out;
    EXPECT_EQ(device.Initialize(u"vid_3a7e&pid_6d12&mi_03"), row.result) << row.name;
    EXPECT_EQ(out.Lines(), row.lines) << row.name;
    EXPECT_FALSE(device.IsBound()) << row.name;
  }
}

TEST_F(Discovery, GetDeviceTypeFailuresAreEFail) {
  Add(CameraName("6d12"));
  const std::string ctx = "Function[CVideoCaptureDevice::GetDeviceType]:";
  struct Row {
    FaultPoint fault;
    std::string line;
  } rows[] = {
      {FaultPoint::SearchAllocator, ctx + " CoGetMalloc() failed! with HRESULT -2147024891"},
      {FaultPoint::SearchEnumerator, ctx + "Creation of System Device Enumerator failed! with HRESULT -2147024891"},
      {FaultPoint::SearchCategory, ctx + "Device Not connected! with HRESULT -2147023729"},
  };
  for (const Row& row : rows) {
    ArmFault(row.fault, 0x80070005u);
    CVideoCaptureDevice device;
    StdoutCapture out;
    EXPECT_EQ(device.GetDeviceType(u"vid_3a7e&pid_6d12"), E_FAIL);
    EXPECT_EQ(out.Lines(), std::vector<std::string>{row.line});
  }
  CVideoCaptureDevice device;
  EXPECT_EQ(device.GetDeviceType(u"vid_3a7e&pid_6d12"), S_OK);
  EXPECT_EQ(device.GetDeviceType(u"vid_3a7e&pid_6d17"), E_FAIL);
}
