// Real UVC cameras: /sys/class/video4linux gives the USB identity and the
// descriptors; the extension unit is driven with UVCIOC_CTRL_QUERY.
#include "V4l2.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uvcvideo.h>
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
#include <set>
#include <string>

#include "Internal.h"

namespace tessera::platform::detail {
namespace {

constexpr BYTE kUvcSetCur = 0x01, kUvcGetCur = 0x81;

// Returns the first line without its newline, or an empty string when the file cannot be read;
// EnumerateV4l2Cameras relies on the latter to pass over devices without USB attributes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// An unreadable file gives an empty vector, from which ParseUvcTopology finds no nodes.
std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Sends control requests to one video node. The descriptor is opened by the first request and kept
// until destruction; m_lock covers both that opening and the ioctl, so requests to one endpoint
// run one at a time.
class UvcEndpoint final : public IXuEndpoint {
 public:
  UvcEndpoint(std::string node, std::vector<BYTE> unitIds)
      : m_node(std::move(node)), m_unitIds(std::move(unitIds)) {}
  ~UvcEndpoint() override {
    if (m_fd >= 0) close(m_fd);
  }
  HRESULT Property(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override {
    // The limits match the 8-bit selector and 16-bit size of the driver's structure, so the casts
    // below cannot cut a value short.
    if (nodeId >= m_unitIds.size() || selector > 0xFF || len > 0xFFFF) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    // A failed open leaves m_fd negative, so the next request tries again.
    if (m_fd < 0) m_fd = open(m_node.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    uvc_xu_control_query q{};
    // Callers count nodes from 0 in topology order, while the driver wants the id from the unit's
    // descriptor.
    q.unit = m_unitIds[nodeId];
    q.selector = static_cast<__u8>(selector);
    q.query = isSet ? kUvcSetCur : kUvcGetCur;
    q.size = static_cast<__u16>(len);
    q.data = buffer;
    if (ioctl(m_fd, UVCIOC_CTRL_QUERY, &q) != 0) {
      // Saved at once, before another call can change errno.
      int err = errno;
      return err == ENODEV ? HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
                           : HRESULT_FROM_WIN32(Win32ErrorFromErrno(err));
    }
    *returned = len;
    return S_OK;
  }
  // uvcvideo has no auto-update event to arm; the library does not rely on it.
  HRESULT Notification(bool, HANDLE) override { return S_OK; }

 private:
  std::mutex m_lock;
  std::string m_node;
  std::vector<BYTE> m_unitIds;  // UVC unit or terminal id per topology node
  int m_fd = -1;
};

GUID GuidFromBytes(const BYTE* p) {
  GUID g;
  std::memcpy(&g, p, sizeof g);  // the descriptor holds it in the Windows byte order
  return g;
}

}  // namespace

// Appends to nodes and unitIds in step, so one index serves both; UvcEndpoint::Property depends on
// that to turn a node number into a unit id.
void ParseUvcTopology(const std::vector<BYTE>& desc, int interfaceNumber,
                   std::vector<VirtualNode>& nodes, std::vector<BYTE>& unitIds) {
  const GUID* video = VideoNodeTypes();
  bool inside = false;
  for (size_t i = 0; i + 2 <= desc.size();) {
    BYTE len = desc[i], type = desc[i + 1];
    // A length below 2 could stall the walk, and one past the end would read outside the buffer;
    // either ends the parse with the nodes found so far.
    if (len < 2 || i + len > desc.size()) break;
    const BYTE* d = &desc[i];
    if (type == 0x04 && len >= 9) {  // interface: class video (0x0E), subclass control (1)
      // Each full interface descriptor sets this anew, so the class-specific descriptors after it
      // count only while they belong to the wanted control interface.
      inside = d[2] == interfaceNumber && d[5] == 0x0E && d[6] == 0x01;
    } else if (inside && type == 0x24 && len >= 4) {
      BYTE subtype = d[2];
      GUID g{};
      bool known = true;
      switch (subtype) {
        // Bytes 4 and 5 hold the terminal type in little-endian order: 01 02 is 0x0201, the camera
        // terminal. Other input terminals, or ones too short to tell, take the second type.
        case 0x02: g = (len >= 6 && d[4] == 0x01 && d[5] == 0x02) ? video[0] : video[2]; break;
        case 0x03: g = video[4]; break;
        case 0x04: g = video[6]; break;
        case 0x05: g = video[5]; break;
        case 0x06:
          // The GUID fills bytes 4 to 19, so a shorter extension unit is left out.
          if (len < 20) known = false;
          else g = GuidFromBytes(d + 4);
          break;
        // Descriptors of other kinds get no node and so do not use up a node number.
        default: known = false;
      }
      if (known) {
        nodes.push_back(VirtualNode{g, S_OK});
        unitIds.push_back(d[3]);
      }
    }
    i += len;
  }
}

std::vector<VirtualDeviceInfo> EnumerateV4l2Cameras() {
  std::vector<VirtualDeviceInfo> out;
  const std::string root = "/sys/class/video4linux";
  DIR* dir = opendir(root.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "video", 5) == 0) names.push_back(e->d_name);
  }
  closedir(dir);
  // Sorted by number, as text order would put video10 before video2. The order decides which node
  // stands for an interface below.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 5) < std::atoi(b.c_str() + 5);
  });
  std::set<std::string> seenInterfaces;
  for (const std::string& name : names) {
    char resolved[PATH_MAX];
    if (!realpath((root + "/" + name + "/device").c_str(), resolved)) continue;
    std::string intf = resolved;
    if (!seenInterfaces.insert(intf).second) continue;  // one capture device per interface
    // The parent of the interface directory is the USB device: for .../1-2/1-2:1.0 it is .../1-2,
    // which holds the ids and descriptors.
    std::string usb = intf.substr(0, intf.find_last_of('/'));
    std::string vid = ReadText(usb + "/idVendor"), pid = ReadText(usb + "/idProduct");
    std::string num = ReadText(intf + "/bInterfaceNumber");
    if (vid.empty() || pid.empty() || num.empty()) continue;
    // The attribute is hexadecimal text, so "0a" is interface 10.
    int interfaceNumber = static_cast<int>(std::strtol(num.c_str(), nullptr, 16));
    VirtualDeviceInfo info;
    std::vector<BYTE> unitIds;
    ParseUvcTopology(ReadBytes(usb + "/descriptors"), interfaceNumber, info.nodes, unitIds);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\\\\?\\usb#vid_%s&pid_%s&mi_%02x#%s#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                  vid.c_str(), pid.c_str(), interfaceNumber,
                  intf.substr(intf.find_last_of('/') + 1).c_str());
    for (char* c = buf; *c; ++c) info.displayName.push_back(static_cast<char16_t>(std::tolower(*c)));
    info.pins = {PINDIR_OUTPUT};
    info.endpoint = std::make_shared<UvcEndpoint>("/dev/" + name, std::move(unitIds));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace tessera::platform::detail
