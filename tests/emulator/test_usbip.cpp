// The USB/IP messages of the emulator's USB door, byte for byte, and the
// camera's answers on endpoint 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "usbip/UsbipMessages.h"
#include "usbip/UsbipServer.h"
#include "usbip/UvcDevice.h"

using namespace tessera::usbip;
using Bytes = std::vector<uint8_t>;

// Checks that USB/IP messages are parsed and packed at fixed byte positions, then asks a simulated
// UVC camera for its descriptors and for answers to control requests. The message tests share no
// state: each builds its bytes by hand and compares the fields or the packed reply. The device
// tests go one level up, calling the device directly with setup packets. There the order of calls
// matters, because a set request leaves a reply for a later get, and a stall leaves an error code
// that the next failure replaces.
TEST(UsbipMessages, OperationHeaders) {
  const uint8_t devlist[] = {0x01, 0x11, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00};
  OpHeader h;
  ASSERT_TRUE(ParseOpHeader(devlist, sizeof devlist, &h));
  EXPECT_EQ(h.version, 0x0111);
  EXPECT_EQ(h.code, kOpReqDevlist);
  EXPECT_EQ(h.status, 0u);
  // One byte short of the 8-byte header must be refused rather than read past its end.
  EXPECT_FALSE(ParseOpHeader(devlist, 7, &h));
  EXPECT_EQ(PackOpHeader(kOpRepImport, 1), (Bytes{0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01}));

  uint8_t busId[32] = {'1', '-', '1'};
  EXPECT_EQ(ParseImportBusId(busId, sizeof busId), "1-1");
  uint8_t unterminated[32];
  for (auto& b : unterminated) b = 'x';
  // With no zero in the field the id stops at the field's own 32 bytes, so the parser may not rely
  // on a terminator.
  EXPECT_EQ(ParseImportBusId(unterminated, sizeof unterminated).size(), 32u);
}

TEST(UsbipMessages, ImportAndDeviceListReplies) {
  ExportedDevice d = Exported(tessera::emulator::Model::B, "1-1");
  Bytes imp = PackImportReply(&d);
  // 8 bytes of header and a 312-byte device record: a 256-byte path, a 32-byte bus id and 24 bytes
  // of numbers, which start at 256 + 32 = 288.
  ASSERT_EQ(imp.size(), 8u + 312u);
  EXPECT_EQ(Bytes(imp.begin(), imp.begin() + 8), (Bytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(imp[8 + 256], '1');                  // bus id after the 256-byte path
  EXPECT_EQ(Bytes(imp.begin() + 8 + 288, imp.begin() + 8 + 312),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3,  // bus 1, device 1, high speed
                   0x3a, 0x7e, 0x6d, 0x17, 0x01, 0x00,  // vendor, product, bcdDevice
                   0xEF, 0x02, 0x01, 1, 1, 5}));        // class, configuration 1 of 1, 5 interfaces
  // Without a device the reply is the header alone with status 1, and no device record follows.
  EXPECT_EQ(PackImportReply(nullptr), (Bytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));

  Bytes list = PackDevlistReply({d});
  // The list has a 4-byte device count after the 8-byte header, hence 12. After the device record
  // come 4 bytes for each of its 5 interfaces, so one device makes 12 + 312 + 20 = 344 bytes.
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
  // The header fields are big-endian, but the 8 setup bytes keep USB's little-endian order: 0x03,
  // 0x06 gives index 0x0603, with unit 6 in the high byte and interface 3 in the low one.
  SetupPacket s = ParseSetup(c.setup);
  EXPECT_EQ(s.requestType, 0xA1);
  EXPECT_EQ(s.request, 0x81);
  EXPECT_EQ(s.value, 0x0100);
  EXPECT_EQ(s.index, 0x0603);
  EXPECT_EQ(s.length, 52);
  EXPECT_FALSE(ParseUrbCommand(submit, 47, &c));

  // The initialiser gives 24 bytes and the rest are zero. The sequence number to cancel, 8, lies
  // in bytes 20-23, where a submit has its transfer flags, so the command has to be known before
  // those bytes are read.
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
  // The header is 48 bytes whatever the result, and the data follows it: 48 + 2 = 50. The actual
  // length, 2, is in bytes 24-27.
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
  // The total length is little-endian in bytes 2 and 3. It is asserted first because the walk
  // below uses the buffer's size as its end.
  ASSERT_EQ(c[2] | c[3] << 8, static_cast<int>(c.size()));
  size_t at = 0;
  int xu = -1, intf = -1, controlInterfaceOfXu = -1;
  while (at < c.size()) {
    // A length of 0 would leave the position where it is and loop for ever, and a length of 1
    // would not even cover the type byte read next.
    ASSERT_GE(c[at], 2);
    if (c[at + 1] == 4) intf = c[at + 2];
    // Class-specific descriptors belong to the interface descriptor before them. Subtype 6 also
    // occurs among the streaming descriptors with another meaning, so the current interface must
    // be tested as well.
    if (c[at + 1] == 0x24 && c[at + 2] == 0x06 && intf == kControlInterface) {
      xu = c[at + 3];
      controlInterfaceOfXu = intf;
      EXPECT_EQ(c[at + 20], 16);  // controls
    }
    at += c[at];
  }
  // A wrong length in the last descriptor would carry the position beyond the end, which the loop
  // condition alone would not show.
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

// A host that sends bad requests without end costs the camera the first few
// of them and a count, per connection, not a line each.
TEST(UvcDevice, ViolationsAreBounded) {
  UvcDevice d({}, {});
  const SetupPacket oneByteGet{0xA1, 0x81, 1 << 8, 6 << 8 | 3, 1};  // GET_CUR of 1 byte: not a message
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(d.Control(oneByteGet, {}).status, -EPIPE);
  std::vector<std::string> v = d.Violations();
  ASSERT_EQ(v.size(), tessera::emulator::XuTransport::kViolationsKept + 1);
  EXPECT_EQ(v.front(), "request 0: transfer of 1 bytes");
  EXPECT_EQ(v.back(), "and 984 more (the first 16 are shown)");
  EXPECT_EQ(d.TakeViolations(), v);
  EXPECT_TRUE(d.Violations().empty());  // the next connection's are its own
  EXPECT_EQ(d.ViolationCount(), 1000u);  // the exit status still sees them all
}

TEST(UsbipServer, LoopbackAddresses) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "127.255.255.254"}) EXPECT_TRUE(IsLoopback(host)) << host;
  for (const char* host : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "192.168.1.2", "126.255.255.255", "localhost"})
    EXPECT_FALSE(IsLoopback(host)) << host;
}

namespace {

// The camera's server on a free port of the loopback, served on a thread of
// its own, with a client's side of the wire.
class Served : public ::testing::Test {
 protected:
  void Start(ServerLimits limits, const std::string& host = "127.0.0.1") {
    m_server = std::make_unique<UsbipServer>(m_device, "1-1", limits);
    std::string error;
    for (int tries = 0; tries < 20; ++tries) {
      if (m_server->Listen(host + ":" + std::to_string(FreePort()), &error)) break;
      m_server = std::make_unique<UsbipServer>(m_device, "1-1", limits);
    }
    ASSERT_NE(m_server->Port(), 0) << error;
    m_thread = std::thread([this] { m_server->Serve(); });
  }
  void TearDown() override {
    for (int fd : m_fds) close(fd);
    if (!m_server) return;
    m_server->Stop();
    m_thread.join();
    for (int i = 0; i < 500 && m_server->Clients() > 0; ++i) usleep(10000);
  }
  static uint16_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof sa;
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &n);
    close(s);
    return ntohs(sa.sin_port);
  }
  // A connection, not yet connected when `connectNow` is false.
  int Socket(bool connectNow = true) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    m_fds.push_back(fd);
    timeval t{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    if (connectNow) {
      EXPECT_TRUE(Connect(fd));
    }
    return fd;
  }
  bool Connect(int fd) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_server->Port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  static void Send(int fd, const Bytes& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // Exactly n bytes, or fewer when the server closed the connection or went quiet for 5 s.
  static Bytes Receive(int fd, size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    b.resize(got);
    return b;
  }
  // True once the server has closed `fd` (within `seconds`).
  static bool ClosedByServer(int fd, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
  static Bytes Header(uint16_t code) { return {0x01, 0x11, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0, 0, 0}; }
  int Imported() {
    int fd = Socket();
    Bytes req = Header(kOpReqImport);
    req.resize(8 + 32);
    req[8] = '1', req[9] = '-', req[10] = '1';
    Send(fd, req);
    EXPECT_EQ(Receive(fd, 8 + 312).size(), 8u + 312u);
    return fd;
  }
  static void Be32(Bytes& b, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(x >> s));
  }
  static Bytes Submit(uint32_t seqnum, uint32_t ep, uint32_t direction, uint32_t length, Bytes setup = Bytes(8, 0)) {
    Bytes b;
    for (uint32_t x : {kCmdSubmit, seqnum, 0x10002u, direction, ep, 0u, length, 0u, 0u, 0u}) Be32(b, x);
    b.insert(b.end(), setup.begin(), setup.end());
    return b;
  }
  static Bytes Unlink(uint32_t seqnum, uint32_t victim) {
    Bytes b;
    for (uint32_t x : {kCmdUnlink, seqnum, 0x10002u, 0u, 0u, victim}) Be32(b, x);
    b.resize(48);
    return b;
  }
  static uint32_t At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  }

  UvcDevice m_device{{}, {}};
  std::unique_ptr<UsbipServer> m_server;
  std::thread m_thread;
  std::vector<int> m_fds;
};

}  // namespace

// An unlink answers -ECONNRESET for a request the server held and unlinked,
// and 0 for one it does not hold (completed, already unlinked, or unknown).
TEST_F(Served, AnUnlinkSaysWhetherItUnlinkedAHeldRequest) {
  Start({});
  int fd = Imported();
  // An interrupt IN on endpoint 3, seqnum 5: nothing to report, so it is held.
  Send(fd, Submit(5, 3, kDirIn, 16));
  const struct {
    uint32_t seqnum, unlink;
    int32_t status;
  } cases[] = {
      {6, 5, -ECONNRESET},  // held, and now unlinked
      {7, 5, 0},            // no longer held
      {8, 99, 0},           // never submitted
  };
  for (const auto& c : cases) {
    Send(fd, Unlink(c.seqnum, c.unlink));
    Bytes ret = Receive(fd, 48);
    ASSERT_EQ(ret.size(), 48u);
    EXPECT_EQ(ret, PackRetUnlink(c.seqnum, c.status)) << "unlink of " << c.unlink;
  }
}

// A control IN reply fits the client's buffer, whatever the setup packet's length asks.
TEST_F(Served, RepliesFitTheClientsBuffer) {
  Start({});
  int fd = Imported();
  const Bytes deviceDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0};  // GET_DESCRIPTOR, 18 bytes
  uint32_t seqnum = 1;
  // transfer_buffer_length  bytes back
  for (auto [buffer, back] : std::vector<std::pair<uint32_t, uint32_t>>{{18, 18}, {64, 18}, {8, 8}, {1, 1}, {0, 0}}) {
    Send(fd, Submit(seqnum, 0, kDirIn, buffer, deviceDescriptor));
    Bytes ret = Receive(fd, 48 + back);
    ASSERT_EQ(ret.size(), 48u + back) << buffer;
    EXPECT_EQ(At(ret, 0), kRetSubmit);
    EXPECT_EQ(At(ret, 4), seqnum);
    EXPECT_EQ(At(ret, 24), back) << "actual_length for a buffer of " << buffer;
    if (back) {
      EXPECT_EQ(ret[48], 18) << "the descriptor's own first byte";
    }
    ++seqnum;
  }
  // Nothing more came after the last reply: the next one lines up.
  Send(fd, Submit(seqnum, 0, kDirIn, 2, {0x80, 0x00, 0, 0, 0, 0, 2, 0}));  // GET_STATUS
  Bytes ret = Receive(fd, 50);
  ASSERT_EQ(ret.size(), 50u);
  EXPECT_EQ(At(ret, 4), seqnum);
}

// Interrupt-IN requests wait for an event that never comes; past the bound
// one is answered at once with an error, and an unlink makes room again.
TEST_F(Served, HeldRequestsAreBounded) {
  ServerLimits limits;
  limits.heldUrbs = 4;
  Start(limits);
  int fd = Imported();
  for (uint32_t seqnum = 1; seqnum <= 5; ++seqnum) Send(fd, Submit(seqnum, 3, kDirIn, 16));
  Bytes ret = Receive(fd, 48);
  ASSERT_EQ(ret.size(), 48u);
  EXPECT_EQ(At(ret, 0), kRetSubmit);
  EXPECT_EQ(At(ret, 4), 5u);
  EXPECT_EQ(static_cast<int32_t>(At(ret, 20)), -ENOMEM);
  Send(fd, Unlink(6, 1));
  ret = Receive(fd, 48);
  ASSERT_EQ(ret.size(), 48u);
  EXPECT_EQ(At(ret, 0), kRetUnlink);
  EXPECT_EQ(static_cast<int32_t>(At(ret, 20)), -ECONNRESET);
  Send(fd, Submit(7, 3, kDirIn, 16));                                        // held again: there is room
  Send(fd, Submit(8, 0, kDirIn, 2, {0x80, 0x00, 0, 0, 0, 0, 2, 0}));  // GET_STATUS
  ret = Receive(fd, 50);
  ASSERT_EQ(ret.size(), 50u);
  EXPECT_EQ(At(ret, 4), 8u) << "the request past an unlink was answered, not held";
}

// Each connection's violations are said when it ends: the first few and a count.
TEST_F(Served, ViolationsSaidPerConnection) {
  Start({});
  int fd = Imported();
  Bytes burst;
  for (uint32_t seqnum = 1; seqnum <= 200; ++seqnum) {
    Bytes one = Submit(seqnum, 0, kDirIn, 1, {0xA1, 0x81, 0x00, 0x01, 0x03, 0x06, 1, 0});  // GET_CUR of 1 byte
    burst.insert(burst.end(), one.begin(), one.end());
  }
  testing::internal::CaptureStderr();
  Send(fd, burst);
  EXPECT_EQ(Receive(fd, 200 * 48).size(), 200u * 48u);
  shutdown(fd, SHUT_RDWR);
  for (int i = 0; i < 500 && m_server->Clients() > 0; ++i) usleep(10000);
  std::string said = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = 0; (at = said.find("protocol violation", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, tessera::emulator::XuTransport::kViolationsKept + 1) << said;
  EXPECT_NE(said.find("protocol violation: and 184 more"), std::string::npos) << said;
}

// Connections that never import are let go, and no more than the cap are served at once.
TEST_F(Served, IdleAndExtraConnectionsAreClosed) {
  ServerLimits limits;
  limits.clients = 2;
  limits.idleMs = 300;
  Start(limits);
  int first = Socket(), second = Socket();
  for (int i = 0; i < 200 && m_server->Clients() < 2; ++i) usleep(10000);
  ASSERT_EQ(m_server->Clients(), 2u);
  int third = Socket();
  EXPECT_TRUE(ClosedByServer(third, 2)) << "a connection past the cap";
  EXPECT_TRUE(ClosedByServer(first, 5)) << "an idle connection";
  EXPECT_TRUE(ClosedByServer(second, 5)) << "an idle connection";
  int fd = Socket();
  Send(fd, Header(kOpReqDevlist));
  EXPECT_EQ(Receive(fd, 12).size(), 12u) << "a new connection is served";
}

// Out of descriptors, the server backs off rather than spinning, and serves
// the waiting connection once it can.
TEST_F(Served, NoSpinOutOfDescriptors) {
  Start({});
  int fd = Socket(false);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int f; (f = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(f);
  ASSERT_TRUE(Connect(fd));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  usleep(1000000);
  getrusage(RUSAGE_SELF, &after);
  for (int f : filler) close(f);
  setrlimit(RLIMIT_NOFILE, &old);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
  EXPECT_LT(cpu, 0.3) << "CPU seconds used in a second with no descriptor to accept into";
  Send(fd, Header(kOpReqDevlist));
  EXPECT_EQ(Receive(fd, 12).size(), 12u) << "the waiting connection is served";
}

// Serving beyond the loopback is said on standard error.
TEST_F(Served, WarnsBeyondLoopback) {
  testing::internal::CaptureStderr();
  Start({}, "0.0.0.0");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("beyond this machine's loopback: USB/IP has no authentication"), std::string::npos) << said;
}
