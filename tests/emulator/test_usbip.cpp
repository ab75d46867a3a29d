// The USB/IP messages of the emulator's USB door, byte for byte, and the
// camera's answers on endpoint 0.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "usbip/UsbipMessages.h"
#include "usbip/UsbipServer.h"
#include "usbip/UvcDevice.h"

using namespace tessera::usbip;
using Bytes = std::vector<uint8_t>;

TEST(UsbipMessages, OperationHeaders) {
  const uint8_t devlist[] = {0x01, 0x11, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00};
  OpHeader h;
  ASSERT_TRUE(ParseOpHeader(devlist, sizeof devlist, &h));
  EXPECT_EQ(h.version, 0x0111);
  EXPECT_EQ(h.code, kOpReqDevlist);
  EXPECT_EQ(h.status, 0u);
  EXPECT_FALSE(ParseOpHeader(devlist, 7, &h));
  EXPECT_EQ(PackOpHeader(kOpRepImport, 1), (Bytes{0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01}));

  uint8_t busId[32] = {'1', '-', '1'};
  EXPECT_EQ(ParseImportBusId(busId, sizeof busId), "1-1");
  uint8_t unterminated[32];
  for (auto& b : unterminated) b = 'x';
  EXPECT_EQ(ParseImportBusId(unterminated, sizeof unterminated).size(), 32u);
}

TEST(UsbipMessages, ImportAndDeviceListReplies) {
  ExportedDevice d = Exported(tessera::emulator::Model::B, "1-1");
  Bytes imp = PackImportReply(&d);
  ASSERT_EQ(imp.size(), 8u + 312u);
  EXPECT_EQ(Bytes(imp.begin(), imp.begin() + 8), (Bytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(imp[8 + 256], '1');                  // bus id after the 256-byte path
  EXPECT_EQ(Bytes(imp.begin() + 8 + 288, imp.begin() + 8 + 312),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3,  // bus 1, device 1, high speed
                   0x3a, 0x7e, 0x6d, 0x17, 0x01, 0x00,  // vendor, product, bcdDevice
                   0xEF, 0x02, 0x01, 1, 1, 5}));        // class, configuration 1 of 1, 5 interfaces
  EXPECT_EQ(PackImportReply(nullptr), (Bytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));

  Bytes list = PackDevlistReply({d});
  ASSERT_EQ(list.size(), 12u + 312u + 5 * 4u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 12), (Bytes{0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(list.end() - 8, list.end()), (Bytes{0x0E, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00}));
}

TEST(UsbipMessages, SubmitAndUnlinkCommands) {
  // CMD_SUBMIT, seqnum 7, devid 0x00010002, IN on endpoint 0, 52 bytes: GET_CUR of unit 6, selector 1.
  const uint8_t submit[48] = {0, 0, 0, 1, 0, 0, 0, 7, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0,
                              0, 0, 0x02, 0x00, 0, 0, 0, 52, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                              0xA1, 0x81, 0x00, 0x01, 0x03, 0x06, 52, 0};
  UrbCommand c;
  ASSERT_TRUE(ParseUrbCommand(submit, sizeof submit, &c));
  EXPECT_EQ(c.command, kCmdSubmit);
  EXPECT_EQ(c.seqnum, 7u);
  EXPECT_EQ(c.devid, 0x00010002u);
  EXPECT_EQ(c.direction, kDirIn);
  EXPECT_EQ(c.ep, 0u);
  EXPECT_EQ(c.transferFlags, 0x200u);
  EXPECT_EQ(c.transferLength, 52u);
  EXPECT_EQ(c.numberOfPackets, -1);
  SetupPacket s = ParseSetup(c.setup);
  EXPECT_EQ(s.requestType, 0xA1);
  EXPECT_EQ(s.request, 0x81);
  EXPECT_EQ(s.value, 0x0100);
  EXPECT_EQ(s.index, 0x0603);
  EXPECT_EQ(s.length, 52);
  EXPECT_FALSE(ParseUrbCommand(submit, 47, &c));

  const uint8_t unlink[48] = {0, 0, 0, 2, 0, 0, 0, 9, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8};
  ASSERT_TRUE(ParseUrbCommand(unlink, sizeof unlink, &c));
  EXPECT_EQ(c.command, kCmdUnlink);
  EXPECT_EQ(c.seqnum, 9u);
  EXPECT_EQ(c.unlinkSeqnum, 8u);

  uint8_t reply[48] = {0, 0, 0, 3};  // a RET_SUBMIT is not a command
  EXPECT_FALSE(ParseUrbCommand(reply, sizeof reply, &c));
}

TEST(UsbipMessages, Replies) {
  Bytes ret = PackRetSubmit(7, 0, {0xAA, 0xBB}, 2);
  ASSERT_EQ(ret.size(), 50u);
  EXPECT_EQ(Bytes(ret.begin(), ret.begin() + 36),
            (Bytes{0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ret[48], 0xAA);
  Bytes stall = PackRetSubmit(8, -EPIPE, {}, 0);
  EXPECT_EQ(Bytes(stall.begin() + 20, stall.begin() + 24), (Bytes{0xFF, 0xFF, 0xFF, 0xE0}));  // -32
  Bytes un = PackRetUnlink(9, -ECONNRESET);
  ASSERT_EQ(un.size(), 48u);
  EXPECT_EQ(Bytes(un.begin(), un.begin() + 24),
            (Bytes{0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x98}));  // -104
}

TEST(UsbipMessages, ListenAddresses) {
  std::string host;
  uint16_t port = 0;
  EXPECT_TRUE(ParseListenAddress("127.0.0.1:3240", &host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 3240);
  for (uint16_t edge : {1, 65535}) {
    EXPECT_TRUE(ParseListenAddress("127.0.0.1:" + std::to_string(edge), &host, &port)) << edge;
    EXPECT_EQ(port, edge);
  }
  for (const char* bad : {"127.0.0.1", ":3240", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "host:3240",
                          "127.0.0.1:32a0", "127.0.0.1:003240"}) {
    EXPECT_FALSE(ParseListenAddress(bad, &host, &port)) << bad;
  }
}

// The descriptors uvcvideo parses: every descriptor's length adds up to the
// configuration's total, and the extension unit sits on interface 3.
TEST(UvcDevice, Descriptors) {
  Bytes dev = DeviceDescriptor(tessera::emulator::Model::C);
  EXPECT_EQ(dev.size(), 18u);
  EXPECT_EQ(dev[10], 0x1b);
  EXPECT_EQ(dev[11], 0x6d);
  Bytes c = ConfigurationDescriptor();
  ASSERT_EQ(c[2] | c[3] << 8, static_cast<int>(c.size()));
  size_t at = 0;
  int xu = -1, intf = -1, controlInterfaceOfXu = -1;
  while (at < c.size()) {
    ASSERT_GE(c[at], 2);
    if (c[at + 1] == 4) intf = c[at + 2];
    if (c[at + 1] == 0x24 && c[at + 2] == 0x06 && intf == kControlInterface) {
      xu = c[at + 3];
      controlInterfaceOfXu = intf;
      EXPECT_EQ(c[at + 20], 16);  // controls
    }
    at += c[at];
  }
  EXPECT_EQ(at, c.size());
  EXPECT_EQ(xu, kExtensionUnitId);
  EXPECT_EQ(controlInterfaceOfXu, 3);
}

// Requests on endpoint 0 as uvcvideo sends them: the lazy set-up of a
// control, a message through the camera, and a stall with its error code.
TEST(UvcDevice, ExtensionUnitRequests) {
  UsbFaults faults;
  faults.stalls = {{2, 2}};
  UvcDevice d({}, faults);
  auto get = [&](uint8_t req, uint8_t selector, uint8_t entity, uint16_t len) {
    return d.Control(SetupPacket{0xA1, req, static_cast<uint16_t>(selector << 8),
                                 static_cast<uint16_t>(entity << 8 | 3), len},
                     {});
  };
  EXPECT_EQ(get(0x85, 1, 6, 2).data, (Bytes{52, 0}));
  EXPECT_EQ(get(0x85, 1, 6, 1).data, (Bytes{52}));  // never more than wLength
  EXPECT_EQ(d.Control(SetupPacket{0x80, 0x06, 0x0100, 0, 8}, {}).data.size(), 8u);  // the device descriptor's head
  EXPECT_EQ(get(0x86, 1, 6, 1).data, (Bytes{0x03}));
  Bytes status(52, 0);
  status[1] = 15;  // status query, sent on selector 16
  ControlReply set = d.Control(SetupPacket{0x21, 0x01, 16 << 8, 6 << 8 | 3, 52}, status);
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.actualLength, 52u);
  ControlReply reply = get(0x81, 1, 6, 52);
  ASSERT_EQ(reply.data.size(), 52u);
  EXPECT_EQ(reply.data[1], 15);
  EXPECT_EQ(d.Control(SetupPacket{0x21, 0x01, 16 << 8, 6 << 8 | 3, 52}, status).status, -EPIPE);
  EXPECT_EQ(get(0x81, 2, 0, 1).data, (Bytes{2}));  // the request error code: wrong state
  EXPECT_EQ(get(0x81, 17, 6, 52).status, -EPIPE);  // no selector 17
  EXPECT_EQ(get(0x81, 2, 0, 1).data, (Bytes{6}));  // invalid control
  EXPECT_EQ(get(0x81, 1, 9, 52).status, -EPIPE);
  EXPECT_EQ(get(0x81, 2, 0, 1).data, (Bytes{5}));  // invalid unit
  EXPECT_TRUE(d.Violations().empty());
  EXPECT_EQ(d.Control(SetupPacket{0x21, 0x01, 16 << 8, 6 << 8 | 3, 51}, Bytes(51, 0)).status, -EPIPE);
  EXPECT_EQ(get(0x81, 2, 0, 1).data, (Bytes{8}));  // wrong length
}

namespace {

// A port that was free a moment ago, for a server of the test's own.
std::string FreeLoopbackAddress() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

Bytes Be32s(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(w >> shift));
  }
  return b;
}

}  // namespace

// An unlink answers -ECONNRESET for a request the server held and unlinked,
// and 0 for one it does not hold (completed, already unlinked, or unknown).
TEST(UsbipServer, AnUnlinkSaysWhetherItUnlinkedAHeldRequest) {
  UvcDevice device({}, {});
  UsbipServer server(device, "1-1");
  const std::string address = FreeLoopbackAddress();
  std::string error;
  ASSERT_TRUE(server.Listen(address, &error)) << error;
  std::thread serving([&server] { server.Serve(); });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto send = [fd](const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); };
  auto receive = [fd](size_t n) {
    Bytes b(n);
    size_t at = 0;
    while (at < n) {
      ssize_t r = recv(fd, b.data() + at, n - at, 0);
      if (r <= 0) break;
      at += static_cast<size_t>(r);
    }
    b.resize(at);
    return b;
  };
  Bytes import = PackOpHeader(kOpReqImport, 0);
  Bytes busId(32, 0);
  busId[0] = '1', busId[1] = '-', busId[2] = '1';
  import.insert(import.end(), busId.begin(), busId.end());
  send(import);
  ASSERT_EQ(receive(8 + 312).size(), 8u + 312u);
  // An interrupt IN on endpoint 3, seqnum 5: nothing to report, so it is held.
  Bytes submit = Be32s({kCmdSubmit, 5, 0x00010002, kDirIn, 3, 0, 16, 0, 0, 0});
  submit.resize(48, 0);
  send(submit);
  const struct {
    uint32_t seqnum, unlink;
    int32_t status;
  } cases[] = {
      {6, 5, -ECONNRESET},  // held, and now unlinked
      {7, 5, 0},            // no longer held
      {8, 99, 0},           // never submitted
  };
  for (const auto& c : cases) {
    Bytes unlink = Be32s({kCmdUnlink, c.seqnum, 0x00010002, kDirOut, 0, c.unlink});
    unlink.resize(48, 0);
    send(unlink);
    Bytes ret = receive(48);
    ASSERT_EQ(ret.size(), 48u);
    EXPECT_EQ(ret, PackRetUnlink(c.seqnum, c.status)) << "unlink of " << c.unlink;
  }
  close(fd);
  server.Stop();
  serving.join();
}
