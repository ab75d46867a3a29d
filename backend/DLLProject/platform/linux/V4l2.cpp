// Real UVC cameras: /sys/class/video4linux gives the USB identity, the
// descriptors and the nodes of each video-control interface; the extension
// unit is driven with UVCIOC_CTRL_QUERY on a capture node of the interface.
#include "platform/linux/V4l2.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "camera/DevicePath.h"
#include "camera/KsRecords.h"
#include "camera/Protocol.h"
#include "platform/linux/RealCameras.h"
#include "platform/linux/V4l2Errors.h"

namespace tessera::platform::detail {
namespace {

constexpr Guid kEncodingUnitType = {
    0x4F7C6A31, 0x2B0E, 0x4D55, {0x9A, 0x11, 0x3E, 0x7A, 0x6D, 0x12, 0x00, 0x07}};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 0 or the errno of a failed request; an interrupted wait for the driver's
// control lock is repeated.
int XuQuery(int fd, uvc_xu_control_query* q) {
  int r;
  do {
    r = ioctl(fd, UVCIOC_CTRL_QUERY, q);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Whether the node captures video (the metadata node of the same stream
// does not; its capabilities name the chain's, so its device caps decide).
// 0 or the errno of the query.
int QueryCapture(int fd, bool* capture) {
  v4l2_capability cap{};
  int r;
  do {
    r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno;
  __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  *capture = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
  return 0;
}

// uvcvideo sets each extension-unit control up (GET_LEN and GET_INFO) on its
// first use and answers ENOENT when that fails, as it does when the camera
// is unplugged meanwhile; the node says ENODEV only once the driver has let
// it go, so that is waited for a short while.
bool GoneDuringSetUp(int fd) {
  for (int i = 0; i < 50; ++i) {
    bool capture = false;
    if (QueryCapture(fd, &capture) == ENODEV) return true;
    usleep(20000);
  }
  return false;
}

// An open node, closed when its holder goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : m_fd(fd) {}
  ~ScopedFd() { Reset(); }
  ScopedFd(ScopedFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      Reset(other.m_fd);
      other.m_fd = -1;
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return m_fd; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

struct OpenedNode {
  ScopedFd fd;
  std::string node;
  int length = -1;
  int openErrno = 0;
  HRESULT result = S_OK;
};

// Opens the capture node of an interface whose streaming chain holds `unit`
// (uvcvideo answers ENOENT for a unit outside the node's chain) and checks
// the length of the unit's first control. `selector` 0: no extension unit to
// check; the first capture node is taken.
OpenedNode OpenCaptureNode(const std::vector<std::string>& nodes, BYTE unit, BYTE selector) {
  OpenedNode out;
  int openErrno = 0;
  ScopedFd unfound;  // the first node that did not know the unit
  for (const std::string& node : nodes) {
    int opened;
    do {
      opened = open(node.c_str(), O_RDWR | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
      if (!openErrno) openErrno = errno;
      continue;
    }
    ScopedFd fd(opened);
    bool capture = false;
    int queryErrno = QueryCapture(fd.Get(), &capture);
    if (!capture) {
      if (queryErrno == ENODEV && !openErrno) openErrno = ENODEV;  // unplugged since the listing
      continue;
    }
    if (selector == 0) {
      out.fd = std::move(fd);
      out.node = node;
      return out;
    }
    BYTE len[2] = {};
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = UVC_GET_LEN;
    q.size = sizeof len;
    q.data = len;
    int err = XuQuery(fd.Get(), &q);
    if (err == ENOENT) {  // another streaming chain, or the camera went during the control's set-up
      if (unfound.Get() < 0) unfound = std::move(fd);
      continue;
    }
    out.node = node;
    if (err) {
      out.result = HRESULT_FROM_WIN32(ErrorFromUvcIoctl(err));
      return out;
    }
    out.length = len[0] | (len[1] << 8);
    if (out.length != static_cast<int>(tessera::camera::kControlLength)) {
      out.result = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
      return out;
    }
    out.fd = std::move(fd);
    return out;
  }
  if (unfound.Get() >= 0 && !openErrno && GoneDuringSetUp(unfound.Get())) openErrno = ENODEV;
  out.openErrno = openErrno;
  out.result = openErrno ? HResultFromNodeOpenErrno(openErrno) : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return out;
}

class UvcEndpoint final : public ICameraEndpoint {
 public:
  UvcEndpoint(std::vector<std::string> nodes, UvcTopology topology)
      : m_nodes(std::move(nodes)), m_topology(std::move(topology)) {}

  // The node object is created at connect: the node is opened here, so that
  // a user without access learns it from Connect.
  HRESULT Open(ULONG nodeId) override {
    if (nodeId >= m_topology.unitIds.size()) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd.Get() >= 0) return S_OK;
    OpenedNode opened =
        OpenCaptureNode(m_nodes, m_topology.unitIds[nodeId], m_topology.firstControl[nodeId]);
    if (FAILED(opened.result)) return opened.result;
    m_fd = std::move(opened.fd);
    return S_OK;
  }

  HRESULT Transfer(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override {
    if (nodeId >= m_topology.unitIds.size() || selector > 0xFF || len > 0xFFFF) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd.Get() < 0) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    uvc_xu_control_query q{};
    q.unit = m_topology.unitIds[nodeId];
    q.selector = static_cast<__u8>(selector);
    q.query = isSet ? UVC_SET_CUR : UVC_GET_CUR;
    q.size = static_cast<__u16>(len);
    q.data = buffer;
    if (int err = XuQuery(m_fd.Get(), &q)) {
      // A declared control the driver could not set up: the camera may have gone meanwhile.
      if (err == ENOENT && selector >= 1 && selector <= 32 && (m_topology.controls[nodeId] >> (selector - 1) & 1) &&
          GoneDuringSetUp(m_fd.Get()))
        err = ENODEV;
      if (err == ENODEV) m_fd.Reset();  // unplugged: nothing more will reach it
      return HRESULT_FROM_WIN32(ErrorFromUvcIoctl(err));
    }
    *returned = len;
    return S_OK;
  }
  // uvcvideo has no auto-update event to arm; the library does not rely on it.
  HRESULT Notification(bool, HANDLE) override { return S_OK; }
  int UnitId(ULONG nodeId) const override { return nodeId < m_topology.unitIds.size() ? m_topology.unitIds[nodeId] : -1; }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_nodes;  // the interface's /dev/video nodes
  UvcTopology m_topology;
  ScopedFd m_fd;
};

// The descriptor holds it as the records do: little-endian fields.
Guid GuidFromBytes(const BYTE* p) {
  Guid g;
  g.data1 = ReadLe32(p);
  g.data2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  g.data3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  std::memcpy(g.data4, p + 8, sizeof g.data4);
  return g;
}

// An extension unit descriptor's bmControls: its bytes, none when the
// descriptor is too short to hold them.
struct ControlBits {
  const BYTE* bytes = nullptr;
  unsigned size = 0;
};
ControlBits ControlsOf(const BYTE* d, BYTE len) {
  if (len < 24) return {};
  unsigned pins = d[21];
  if (23u + pins > len) return {};
  unsigned size = d[22 + pins];
  if (23u + pins + size > len) return {};
  return {d + 23 + pins, size};
}

// The selector of the first control an extension unit declares in bmControls.
BYTE FirstControl(const BYTE* d, BYTE len) {
  const ControlBits controls = ControlsOf(d, len);
  for (unsigned i = 0; i < controls.size; ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (controls.bytes[i] & (1u << bit)) return static_cast<BYTE>(i * 8 + bit + 1);
    }
  }
  return 0;
}

// The selectors 1 to 32 an extension unit declares in bmControls, one bit each.
uint32_t DeclaredControls(const BYTE* d, BYTE len) {
  const ControlBits controls = ControlsOf(d, len);
  uint32_t mask = 0;
  for (unsigned i = 0; i < controls.size && i < 4; ++i) mask |= static_cast<uint32_t>(controls.bytes[i]) << (8 * i);
  return mask;
}

// One video-control interface with its nodes, in node-number order.
struct ControlInterface {
  std::string syspath;
  std::vector<std::string> nodes;
};

int NodeNumber(const std::string& name) { return std::atoi(name.c_str() + 5); }

std::vector<ControlInterface> FindControlInterfaces() {
  std::vector<ControlInterface> out;
  const std::string root = "/sys/class/video4linux";
  DIR* dir = opendir(root.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "video", 5) == 0) names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return NodeNumber(a) < NodeNumber(b);
  });
  for (const std::string& name : names) {
    char resolved[PATH_MAX];
    if (!realpath((root + "/" + name + "/device").c_str(), resolved)) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const ControlInterface& c) { return c.syspath == resolved; });
    if (it == out.end()) {
      out.push_back(ControlInterface{resolved, {}});
      it = out.end() - 1;
    }
    it->nodes.push_back("/dev/" + name);
  }
  return out;
}

struct CameraIdentity {
  std::string vid, pid;
  int interfaceNumber = -1;
  UvcTopology topology;
  std::u16string displayName;
};

bool ReadIdentity(const ControlInterface& intf, CameraIdentity& id) {
  std::string usb = intf.syspath.substr(0, intf.syspath.find_last_of('/'));
  id.vid = Lower(ReadText(usb + "/idVendor"));
  id.pid = Lower(ReadText(usb + "/idProduct"));
  std::string num = ReadText(intf.syspath + "/bInterfaceNumber");
  if (id.vid.empty() || id.pid.empty() || num.empty()) return false;
  id.interfaceNumber = static_cast<int>(std::strtol(num.c_str(), nullptr, 16));
  int configuration = std::atoi(ReadText(usb + "/bConfigurationValue").c_str());
  id.topology = ParseUvcTopology(ReadBytes(usb + "/descriptors"), configuration, id.interfaceNumber);
  id.displayName = UsbVideoDevicePath(id.vid, id.pid, static_cast<unsigned>(id.interfaceNumber),
                                      intf.syspath.substr(intf.syspath.find_last_of('/') + 1));
  return true;
}

std::mutex g_filterLock;
std::string g_filter;

bool IsHexId(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

bool SameNode(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  return realpath(a.c_str(), ra) && realpath(b.c_str(), rb) && std::strcmp(ra, rb) == 0;
}

bool Selected(const ControlInterface& intf, const CameraIdentity& id) {
  std::string filter;
  {
    std::lock_guard<std::mutex> lock(g_filterLock);
    filter = g_filter;
  }
  if (filter.empty()) return true;
  if (filter.rfind("/dev/", 0) == 0) {
    return std::any_of(intf.nodes.begin(), intf.nodes.end(),
                       [&](const std::string& n) { return SameNode(n, filter); });
  }
  size_t colon = filter.find(':');
  return Lower(filter.substr(0, colon)) == id.vid && Lower(filter.substr(colon + 1)) == id.pid;
}

// The node the library's search takes (camera/KsRecords.h); -1 if none.
int ChosenNode(const UvcTopology& t) {
  return tessera::camera::ExtensionUnitNode([&t](uint32_t i, tessera::camera::Guid* type) {
    if (i >= t.nodes.size()) return false;
    *type = t.nodes[i].type;
    return true;
  });
}

}  // namespace

Guid EncodingUnitNodeType() { return kEncodingUnitType; }

UvcTopology ParseUvcTopology(const std::vector<BYTE>& desc, int configurationValue,
                             int interfaceNumber) {
  UvcTopology t;
  const Guid* video = VideoNodeTypes();
  bool activeConfiguration = false, inside = false;
  for (size_t i = 0; i + 2 <= desc.size();) {
    BYTE len = desc[i], type = desc[i + 1];
    if (len < 2 || i + len > desc.size()) break;
    const BYTE* d = &desc[i];
    if (type == 0x02 && len >= 9) {  // configuration
      activeConfiguration = d[5] == configurationValue;
      inside = false;
    } else if (type == 0x04 && len >= 9) {  // interface: class video (0x0E), subclass control (1)
      inside = activeConfiguration && d[2] == interfaceNumber && d[3] == 0 && d[5] == 0x0E &&
               d[6] == 0x01;
    } else if (inside && type == 0x24 && len >= 4) {
      Guid g{};
      BYTE first = 0;
      uint32_t controls = 0;
      bool known = true;
      switch (d[2]) {
        case 0x02: g = (len >= 6 && d[4] == 0x01 && d[5] == 0x02) ? video[0] : video[2]; break;
        case 0x03: g = video[4]; break;
        case 0x04: g = video[6]; break;
        case 0x05: g = video[5]; break;
        case 0x06:
          if (len < 20) {
            known = false;
          } else {
            g = GuidFromBytes(d + 4);
            first = FirstControl(d, len);
            controls = DeclaredControls(d, len);
          }
          break;
        case 0x07: g = kEncodingUnitType; break;
        default: known = false;
      }
      if (known) {
        t.nodes.push_back(TopologyNode{g, S_OK});
        t.unitIds.push_back(d[3]);
        t.firstControl.push_back(first);
        t.controls.push_back(controls);
      }
    }
    i += len;
  }
  return t;
}

std::vector<CaptureDeviceInfo> EnumerateV4l2Cameras() {
  std::vector<CaptureDeviceInfo> out;
  for (const ControlInterface& intf : FindControlInterfaces()) {
    CameraIdentity id;
    if (!ReadIdentity(intf, id) || !Selected(intf, id)) continue;
    CaptureDeviceInfo info;
    info.displayName = id.displayName;
    info.nodes = id.topology.nodes;
    info.pins = {kPinOutput};
    info.endpoint = std::make_shared<UvcEndpoint>(intf.nodes, std::move(id.topology));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace tessera::platform::detail

namespace tessera::platform {

bool SetRealCameraFilter(const std::string& filter) {
  size_t colon = filter.find(':');
  bool valid = filter.empty() || (filter.rfind("/dev/", 0) == 0 && filter.size() > 5) ||
               (colon != std::string::npos && detail::IsHexId(filter.substr(0, colon)) &&
                detail::IsHexId(filter.substr(colon + 1)));
  if (!valid) return false;
  std::lock_guard<std::mutex> lock(detail::g_filterLock);
  detail::g_filter = filter;
  return true;
}

std::vector<RealCameraReport> ListRealCameras(bool open) {
  std::vector<RealCameraReport> out;
  for (const detail::ControlInterface& intf : detail::FindControlInterfaces()) {
    detail::CameraIdentity id;
    if (!detail::ReadIdentity(intf, id)) continue;
    RealCameraReport r;
    r.vendorId = id.vid;
    r.productId = id.pid;
    r.interfaceNumber = id.interfaceNumber;
    r.syspath = intf.syspath;
    r.nodes = intf.nodes;
    r.displayName = id.displayName;
    r.selected = detail::Selected(intf, id);
    int chosen = detail::ChosenNode(id.topology);
    BYTE unit = 0, selector = 0;
    if (chosen >= 0 && id.topology.firstControl[chosen]) {
      unit = id.topology.unitIds[chosen];
      selector = id.topology.firstControl[chosen];
      r.extensionUnitId = unit;
      for (int s = static_cast<int>(tessera::camera::kFirstSelector);
           s <= static_cast<int>(tessera::camera::kLastSelector) && !r.missingControl; ++s) {
        if (!(id.topology.controls[chosen] >> (s - 1) & 1)) r.missingControl = s;
      }
    }
    if (!open) {
      out.push_back(std::move(r));
      continue;
    }
    detail::OpenedNode opened = detail::OpenCaptureNode(intf.nodes, unit, selector);  // closed again here
    r.node = opened.node;
    r.controlLength = opened.length;
    r.openErrno = opened.openErrno;
    r.status = chosen < 0 ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : opened.result;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tessera::platform
