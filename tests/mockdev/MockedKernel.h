// A mocked kernel for the real-camera path: a umockdev testbed holding the
// sysfs tree and /dev/video nodes of UVC cameras as uvcvideo presents them,
// with an ioctl handler per node that answers VIDIOC_QUERYCAP and
// UVCIOC_CTRL_QUERY the way the driver does. SET_CUR and GET_CUR reach the
// camera itself, the project's emulator. The program must run under
// umockdev-wrapper, so that the library's opens, ioctls and sysfs reads are
// redirected here.
#pragma once

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraEmulator.h"

namespace mockdev {

constexpr unsigned char kUnitId = 6;  // the extension unit's id; not its node index

enum class NodeKind { Capture, Metadata };
struct NodeLayout {
  NodeKind kind = NodeKind::Capture;
  bool chainHoldsUnit = true;  // the streaming chain of this node includes the extension unit
};

struct CameraLayout {
  std::string vid = "3a7e", pid = "6d12";
  tessera::emulator::Options emulator;
  // uvcvideo registers a capture node and a metadata node per stream.
  std::vector<NodeLayout> nodes = {{NodeKind::Capture, true}, {NodeKind::Metadata, false}};
  bool twoConfigurations = false;  // the camera's active one is then the second
  int controlLength = 52;          // what the camera answers to GET_LEN
  unsigned char info = 0x03;       // GET_INFO: GET and SET supported
  mode_t nodeMode = 0660;
  // The k-th SET_CUR (from 1) fails in the driver with this errno (EINTR:
  // once, as an interrupted wait for the control lock); 0: none.
  int failSetAt = 0;
  int failErrno = 0;
  // The k-th SET_CUR stalls and the camera's request error code is this.
  int stallAt = 0;
  int stallCode = 0;
  // The camera is unplugged while the driver sets this selector up (its
  // GET_LEN and GET_INFO on the first query): that query answers ENOENT.
  int goneAtSetupOf = 0;
  // ... and its nodes answer ENODEV only this many milliseconds later, as
  // the driver takes its time to let them go (0: at once).
  int goneAfterMs = 0;
  // More stalls: the k-th SET_CUR stalls with this request error code.
  std::vector<std::pair<int, int>> stalls;
  // >= 0: the camera stalls the driver's set-up of every control (GET_LEN,
  // GET_INFO) with this code; each query then answers ENOENT.
  int setupStallCode = -1;
  // The camera answers the k-th SET_CUR only after this many milliseconds
  // (it has taken the request at once); past the driver's timeout the query
  // answers ETIMEDOUT.
  int silentAt = 0;
  unsigned silentMs = 0;
  // The camera leaves once the reply to the GET_CUR after the k-th SET_CUR
  // has been read.
  int detachAfter = 0;
};

// uvcvideo's UVC_CTRL_CONTROL_TIMEOUT: how long a control request may take.
constexpr unsigned kDriverTimeoutMs = 5000;

// The camera's request error code after a stall, as uvc_query_ctrl of the
// 6.1 kernel reports it (later kernels say EACCES for "wrong state").
inline int ErrnoForStall(int code) {
  switch (code) {
    case 1: return EBUSY;    // not ready
    case 2: return EILSEQ;   // wrong state
    case 3: return EREMOTE;  // power
    case 4: return ERANGE;   // out of range
    case 5:                  // invalid unit
    case 6:                  // invalid control
    case 7: return EIO;      // invalid request
    case 8: return EINVAL;   // invalid value within range
    default: return EPIPE;
  }
}

class MockedKernel {
 public:
  MockedKernel() : m_bed(umockdev_testbed_new()) {}
  ~MockedKernel() {
    for (auto& c : m_cameras) {
      for (auto& n : c->nodes) {
        if (!n->handler) continue;  // removed
        umockdev_testbed_detach_ioctl(m_bed, n->devnode.c_str(), nullptr);
        g_object_unref(n->handler);
      }
    }
    g_object_unref(m_bed);
  }
  MockedKernel(const MockedKernel&) = delete;
  MockedKernel& operator=(const MockedKernel&) = delete;

  struct Node;
  struct Camera {
    CameraLayout layout;
    std::unique_ptr<tessera::emulator::CameraEmulator> emulator;
    std::string usbPath;
    std::string interfaceName;  // "1-N:C.3"
    std::vector<std::unique_ptr<Node>> nodes;
    int port = 0;          // its USB port, 1-<port>
    bool removed = false;  // unplugged: its port and node numbers are free again
    std::atomic<int> sets{0};
    // Unplugged: the V4L2 core answers every ioctl on an unregistered node with ENODEV.
    std::atomic<bool> gone{false};
    std::atomic<int> queryCaps{0};  // VIDIOC_QUERYCAP on any of its nodes: one per open the library makes
    // Opens of its capture node: uvcvideo starts the status endpoint at each
    // (while no other open holds it), which is what the USB device counts.
    std::atomic<int> captureOpens{0};
    // The USB device has left but the driver has not yet unregistered the
    // nodes: the next query meets the gone device, and then the nodes go.
    std::atomic<bool> detached{false};
    // The steady clock's milliseconds from which the nodes answer ENODEV; 0: none set.
    std::atomic<long long> goneFromMs{0};
    // uvcvideo sets each extension-unit control up on its first query, once.
    std::mutex lock;
    bool setUp[17] = {};
  };
  struct Node {
    Camera* camera;
    NodeLayout layout;
    std::string devnode;
    std::string number;  // "81:N"
    int minor = -1;
    UMockdevIoctlBase* handler;
  };

  // Adds a camera on its own USB port; returns it for inspection.
  Camera& Add(CameraLayout layout) {
    auto cam = std::make_unique<Camera>();
    cam->layout = layout;
    cam->emulator = std::make_unique<tessera::emulator::CameraEmulator>(layout.emulator);
    // As the host controller and videodev do: the lowest free port and node numbers.
    int port = 1;
    while (InUse([port](const Camera& c) { return c.port == port; })) ++port;
    cam->port = port;
    std::string usbName = "usb1/1-" + std::to_string(port);
    std::vector<unsigned char> desc = Descriptors(layout);
    gchar* usb = umockdev_testbed_add_device(
        m_bed, "usb", usbName.c_str(), nullptr, "idVendor", layout.vid.c_str(), "idProduct",
        layout.pid.c_str(), "bConfigurationValue", layout.twoConfigurations ? "2" : "1",
        "bNumConfigurations", layout.twoConfigurations ? "2" : "1", "busnum", "1", "devnum",
        std::to_string(port + 1).c_str(), nullptr, "DEVTYPE", "usb_device", nullptr);
    umockdev_testbed_set_attribute_binary(m_bed, usb, "descriptors", desc.data(),
                                          static_cast<gint>(desc.size()));
    std::string intfName = "1-" + std::to_string(port) + ":" + (layout.twoConfigurations ? "2" : "1") + ".3";
    gchar* intf = umockdev_testbed_add_device(
        m_bed, "usb", intfName.c_str(), usb, "bInterfaceNumber", "03", "bAlternateSetting", " 0",
        "bInterfaceClass", "0e", "bInterfaceSubClass", "01", nullptr, "DEVTYPE", "usb_interface",
        nullptr);
    cam->usbPath = usb;
    cam->interfaceName = intfName;
    for (const NodeLayout& ns : layout.nodes) {
      int minor = 0;
      while (InUse([minor](const Camera& c) {
        for (auto& n : c.nodes) {
          if (n->minor == minor) return true;
        }
        return false;
      }) || std::any_of(cam->nodes.begin(), cam->nodes.end(), [minor](auto& n) { return n->minor == minor; }))
        ++minor;
      std::string name = "video" + std::to_string(minor);
      std::string dev = "81:" + std::to_string(minor);
      std::string devnode = "/dev/" + name;
      gchar* v = umockdev_testbed_add_device(
          m_bed, "video4linux", ("video4linux/" + name).c_str(), intf, "dev", dev.c_str(), "name",
          "Mocked camera", "index", ns.kind == NodeKind::Capture ? "0" : "1", nullptr, "DEVNAME",
          devnode.c_str(), "MAJOR", "81", "MINOR", std::to_string(minor).c_str(), nullptr);
      umockdev_testbed_set_attribute_link(m_bed, v, "device", ("../../../" + intfName).c_str());
      g_free(v);
      // The /dev node itself: an empty file; its mode stands for the node's access rights.
      gchar* root = umockdev_testbed_get_root_dir(m_bed);
      std::string file = std::string(root) + "/dev";
      mkdir(file.c_str(), 0755);
      file += "/" + name;
      int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      chmod(file.c_str(), layout.nodeMode);
      g_free(root);

      auto node = std::make_unique<Node>();
      node->camera = cam.get();
      node->layout = ns;
      node->devnode = devnode;
      node->number = dev;
      node->minor = minor;
      node->handler = umockdev_ioctl_base_new();
      g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&MockedKernel::OnIoctl), node.get());
      g_signal_connect(node->handler, "client-connected", G_CALLBACK(&MockedKernel::OnOpen), node.get());
      umockdev_testbed_attach_ioctl(m_bed, devnode.c_str(), node->handler, nullptr);
      // Any user may reach the handler; the node's mode alone decides who may open it.
      chmod((Root() + "/ioctl" + devnode).c_str(), 0666);
      cam->nodes.push_back(std::move(node));
    }
    g_free(intf);
    g_free(usb);
    m_cameras.push_back(std::move(cam));
    return *m_cameras.back();
  }

  // The camera leaves sysfs and /dev, as after an unplug: the testbed keeps
  // the bus, class and device-number links and the node files of a removed
  // device, which the kernel does not (and a later camera reuses its port and
  // node numbers, as the kernel's do).
  void Remove(Camera& camera) {
    if (camera.removed) return;
    camera.removed = true;
    umockdev_testbed_remove_device(m_bed, camera.usbPath.c_str());
    const std::string root = Root();
    const std::string usb = camera.usbPath.substr(camera.usbPath.rfind('/') + 1);
    std::remove((root + "/sys/bus/usb/devices/" + usb).c_str());
    std::remove((root + "/sys/bus/usb/devices/" + camera.interfaceName).c_str());
    for (auto& n : camera.nodes) {
      umockdev_testbed_detach_ioctl(m_bed, n->devnode.c_str(), nullptr);
      g_object_unref(n->handler);
      n->handler = nullptr;
      const std::string name = n->devnode.substr(std::strlen("/dev/"));
      std::remove((root + "/sys/class/video4linux/" + name).c_str());
      std::remove((root + "/sys/dev/char/" + n->number).c_str());
      std::remove((root + n->devnode).c_str());
      std::remove((root + "/dev/.node/" + name).c_str());
    }
  }

  // The testbed's root folder (sysfs, /dev), as the preload maps it.
  std::string Root() const {
    gchar* root = umockdev_testbed_get_root_dir(m_bed);
    std::string r = root;
    g_free(root);
    return r;
  }

  // The USB descriptors as the sysfs attribute holds them: the device
  // descriptor, then every configuration.
  static std::vector<unsigned char> Descriptors(const CameraLayout& layout) {
    auto hex = [](const std::string& s) { return static_cast<unsigned>(std::stoul(s, nullptr, 16)); };
    unsigned vid = hex(layout.vid), pid = hex(layout.pid);
    int configurations = layout.twoConfigurations ? 2 : 1;
    std::vector<unsigned char> d = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64,
                                    static_cast<unsigned char>(vid), static_cast<unsigned char>(vid >> 8),
                                    static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
                                    0x00, 0x01, 1, 2, 0, static_cast<unsigned char>(configurations)};
    if (layout.twoConfigurations) Append(d, Configuration(1, false));
    Append(d, Configuration(configurations, true));
    return d;
  }

 private:
  static void Append(std::vector<unsigned char>& d, const std::vector<unsigned char>& more) {
    d.insert(d.end(), more.begin(), more.end());
  }

  // One configuration with the video function on interfaces 3 (control) and
  // 4, 5 (streaming). The camera's real layout: camera terminal 1,
  // processing unit 2, extension unit 6 with controls 1 to 16, output
  // terminal 7 (and a second one, 8, without the extension unit in its
  // chain), then an alternate setting 1 of the control interface with other
  // units, which must be ignored. `real` false: the other configuration, a
  // decoy whose topology puts another extension unit (9) at node 1.
  static std::vector<unsigned char> Configuration(int value, bool real) {
    std::vector<unsigned char> body;
    Append(body, {8, 0x0B, 3, 3, 0x0E, 0x03, 0x00, 0});  // interface association
    Append(body, {9, 4, 3, 0, 1, 0x0E, 0x01, 0x00, 0});   // video control, alternate setting 0
    std::vector<unsigned char> units;
    auto xu = [&](unsigned char id, unsigned char source) {
      std::vector<unsigned char> x = {27, 0x24, 0x06, id, 0x91, 0x3C, 0x5B, 0x2A, 0x7E, 0x4D, 0x1A, 0x48,
                                      0xB2, 0x0C, 0x6E, 0x55, 0x3A, 0x7E, 0x6D, 0x12,
                                      16, 1, source, 2, 0xFF, 0xFF, 0};
      Append(units, x);
    };
    Append(units, {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0E, 0x00, 0x00});
    if (!real) xu(9, 1);  // a decoy extension unit at node 1
    Append(units, {11, 0x24, 0x05, 2, 1, 0, 0, 2, 0x7F, 0x15, 0});
    if (real) xu(kUnitId, 2);
    Append(units, {9, 0x24, 0x03, 7, 0x01, 0x01, 0, static_cast<unsigned char>(real ? kUnitId : 2), 0});
    Append(units, {9, 0x24, 0x03, 8, 0x01, 0x01, 0, 2, 0});
    unsigned total = 14 + static_cast<unsigned>(units.size());  // header (two streaming interfaces) and units
    Append(body, {14, 0x24, 0x01, 0x10, 0x01, static_cast<unsigned char>(total),
                  static_cast<unsigned char>(total >> 8), 0x80, 0x8D, 0x5B, 0x00, 2, 4, 5});
    Append(body, units);
    Append(body, {7, 5, 0x83, 3, 16, 0, 6});  // interrupt endpoint
    Append(body, {5, 0x25, 3, 16, 0});
    if (real) {
      Append(body, {9, 4, 3, 1, 0, 0x0E, 0x01, 0x00, 0});  // alternate setting 1: ignored
      Append(body, {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
      std::vector<unsigned char> x = {27, 0x24, 0x06, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      16, 1, 1, 2, 0xFF, 0xFF, 0};
      Append(body, x);
    }
    for (unsigned char intf : {4, 5}) {
      Append(body, {9, 4, intf, 0, 0, 0x0E, 0x02, 0x00, 0});
      Append(body, {14, 0x24, 0x01, 1, 14, 0, static_cast<unsigned char>(0x81 + intf - 4), 0,
                    static_cast<unsigned char>(intf == 4 ? 7 : 8), 0, 0, 0, 1, 0});
    }
    std::vector<unsigned char> config = {9, 2, 0, 0, 3, static_cast<unsigned char>(value), 0, 0x80, 250};
    unsigned length = 9 + static_cast<unsigned>(body.size());
    config[2] = static_cast<unsigned char>(length);
    config[3] = static_cast<unsigned char>(length >> 8);
    Append(config, body);
    return config;
  }

  static void OnOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
    Node* node = static_cast<Node*>(data);
    if (node->layout.kind == NodeKind::Capture) ++node->camera->captureOpens;
  }

  static long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Node* node = static_cast<Node*>(data);
    unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int err = ENOTTY;
    const long long goneFrom = node->camera->goneFromMs;
    if (goneFrom && NowMs() >= goneFrom) node->camera->gone = true;
    if (node->camera->gone) {
      err = ENODEV;  // v4l2_ioctl (v4l2-dev.c)
    } else if (request == VIDIOC_QUERYCAP) {
      ++node->camera->queryCaps;
      err = QueryCap(*node, arg);
    } else if (request == UVCIOC_CTRL_QUERY) {
      err = XuQuery(*node, arg);
    }
    umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
    return TRUE;
  }

  // uvc_ioctl_querycap (uvc_v4l2.c) and uvc_meta_v4l2_querycap (uvc_metadata.c).
  static int QueryCap(Node& node, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_capability), nullptr);
    if (!d) return EFAULT;
    v4l2_capability cap{};
    std::strcpy(reinterpret_cast<char*>(cap.driver), "uvcvideo");
    std::strcpy(reinterpret_cast<char*>(cap.card), "Mocked camera");
    std::strcpy(reinterpret_cast<char*>(cap.bus_info), "usb-0000:00:14.0-1");
    cap.device_caps = (node.layout.kind == NodeKind::Capture ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) |
                      V4L2_CAP_STREAMING;
    // Both nodes report the chain's capabilities; only device_caps tells them apart.
    cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    std::memcpy(d->data, &cap, sizeof cap);
    return 0;
  }

  // uvc_ioctl_xu_ctrl_query (uvc_v4l2.c) -> uvc_xu_ctrl_query (uvc_ctrl.c)
  // -> uvc_query_ctrl (uvc_video.c).
  static int XuQuery(Node& node, UMockdevIoctlData* arg) {
    // The metadata node's ioctl table has no default handler: the V4L2 core answers ENOTTY.
    if (node.layout.kind != NodeKind::Capture) return ENOTTY;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uvc_xu_control_query), nullptr);
    if (!d) return EFAULT;
    uvc_xu_control_query q;
    std::memcpy(&q, d->data, sizeof q);
    Camera& cam = *node.camera;
    // The unit must be an extension unit of this node's chain, the selector one of its controls.
    if (!node.layout.chainHoldsUnit || q.unit != kUnitId) return ENOENT;
    if (q.selector < 1 || q.selector > 16) return ENOENT;
    const CameraLayout& s = cam.layout;
    {
      // uvc_ctrl_init_xu_ctrl: a failed set-up makes the query ENOENT; it is tried again next time.
      std::lock_guard<std::mutex> g(cam.lock);
      // Gone, but the driver has not let the nodes go yet.
      if (cam.goneFromMs) return cam.setUp[q.selector] ? ENODEV : ENOENT;
      if (cam.detached) {
        // The device has gone but the nodes are still there: a control the
        // driver has not set up fails its set-up (ENOENT), any other request
        // meets the host controller's ENODEV; then the driver removes the nodes.
        cam.gone = true;
        return cam.setUp[q.selector] ? ENODEV : ENOENT;
      }
      if (!cam.setUp[q.selector]) {
        if (q.selector == s.goneAtSetupOf) {
          if (s.goneAfterMs) {
            cam.goneFromMs = NowMs() + s.goneAfterMs;
          } else {
            cam.gone = true;
          }
          return ENOENT;
        }
        if (s.setupStallCode >= 0) return ENOENT;
        cam.setUp[q.selector] = true;
      }
    }
    unsigned size;
    bool allowed = true;
    switch (q.query) {
      case UVC_GET_CUR: size = s.controlLength; allowed = s.info & 0x01; break;
      case UVC_SET_CUR: size = s.controlLength; allowed = s.info & 0x02; break;
      case UVC_GET_MIN:
      case UVC_GET_MAX:
      case UVC_GET_RES:
      case UVC_GET_DEF: size = s.controlLength; break;
      case UVC_GET_LEN: size = 2; break;
      case UVC_GET_INFO: size = 1; break;
      default: return EINVAL;
    }
    if (size != q.size) return ENOBUFS;
    if (!allowed) return EBADRQC;
    UMockdevIoctlData* buf =
        umockdev_ioctl_data_resolve(d, offsetof(uvc_xu_control_query, data), size, nullptr);
    if (!buf) return EFAULT;
    unsigned char* p = buf->data;
    switch (q.query) {
      case UVC_GET_LEN:
        p[0] = static_cast<unsigned char>(s.controlLength);
        p[1] = static_cast<unsigned char>(s.controlLength >> 8);
        return 0;
      case UVC_GET_INFO: p[0] = s.info; return 0;
      case UVC_GET_CUR:
      case UVC_SET_CUR: break;
      default: std::memset(p, 0, size); return 0;
    }
    bool isSet = q.query == UVC_SET_CUR;
    if (isSet) {
      int k = ++cam.sets;
      if (k == s.failSetAt) {  // EINTR: the library asks again, as a new request
        if (s.failErrno == ENODEV) cam.gone = true;
        return s.failErrno;
      }
      if (k == s.stallAt) return ErrnoForStall(s.stallCode);
      for (const auto& stall : s.stalls) {
        if (stall.first == k) return ErrnoForStall(stall.second);
      }
    }
    std::vector<unsigned char> copy(p, p + size);
    uint32_t returned = 0;
    int32_t hr = cam.emulator->Endpoint()->Transfer(q.selector, isSet, 0, copy.data(), size, &returned);
    if (hr == static_cast<int32_t>(0x8007048F)) {  // unplugged
      cam.gone = true;
      return ENODEV;
    }
    if (hr < 0) return ErrnoForStall(0);  // the camera stalled the request
    if (isSet && cam.sets == s.silentAt) {
      // The handler's thread serves every node; nothing else runs meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(s.silentMs, kDriverTimeoutMs)));
      if (s.silentMs >= kDriverTimeoutMs) return ETIMEDOUT;
    }
    if (!isSet) {
      std::memcpy(p, copy.data(), size);
      if (s.detachAfter && cam.sets == s.detachAfter) cam.detached = true;
    }
    return 0;
  }

  UMockdevTestbed* m_bed;
  std::vector<std::unique_ptr<Camera>> m_cameras;
  template <typename Pred>
  bool InUse(Pred pred) const {
    return std::any_of(m_cameras.begin(), m_cameras.end(), [&](auto& c) { return !c->removed && pred(*c); });
  }
};

}  // namespace mockdev
