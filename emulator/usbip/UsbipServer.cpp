#include "usbip/UsbipServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace tessera::usbip {
namespace {

// recv may return part of what was asked, so the loop runs until n bytes are in. A closed
// connection counts as failure, even halfway through a message.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& v) {
  const uint8_t* p = v.data();
  size_t n = v.size();
  while (n) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One imported connection: the socket, and the URBs not yet answered.
struct Link {
  int fd;
  std::mutex lock;  // one message on the wire at a time; guards the sets below
  std::set<uint32_t> held;                          // interrupt and bulk URBs
  std::map<uint32_t, std::vector<uint8_t>> late;    // control answers held back
  explicit Link(int f) : fd(f) {}
  ~Link() { close(fd); }  // once no late answer can still be written
  bool Send(const std::vector<uint8_t>& v) {
    std::lock_guard<std::mutex> g(lock);
    return WriteAll(fd, v);
  }
};

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string p = text.substr(colon + 1);
  // Five digits at most keep stoul from overflowing; 70000 gets past this and fails the range
  // check below.
  if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = std::stoul(p);
  if (n == 0 || n > 65535) return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
  *host = text.substr(0, colon);
  *port = static_cast<uint16_t>(n);
  return true;
}

bool IsLoopback(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

UsbipServer::UsbipServer(UvcDevice& device, std::string busId, ServerLimits limits)
    : m_device(device), m_busId(std::move(busId)), m_limits(limits) {}

UsbipServer::~UsbipServer() {
  if (m_listenFd >= 0) close(m_listenFd);
  // The connections' threads use this object to their end.
  {
    std::lock_guard<std::mutex> g(m_connectionsLock);
    for (int fd : m_connections) shutdown(fd, SHUT_RDWR);
  }
  while (m_clients > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool UsbipServer::Listen(const std::string& address, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!ParseListenAddress(address, &host, &port)) {
    *error = "not an address and port: " + address + " (such as 127.0.0.1:3240)";
    return false;
  }
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(m_listenFd, 4) != 0) {
    *error = "cannot listen on " + address + ": " + std::strerror(errno);
    return false;
  }
  if (!IsLoopback(host))
    std::fprintf(stderr,
                 "tessera-camera: warning: serving on %s, beyond this machine's loopback: USB/IP has no "
                 "authentication, so anyone who can reach it can attach the camera\n",
                 address.c_str());
  return true;
}

uint16_t UsbipServer::Port() const {
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  if (m_listenFd < 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Shutting the socket down wakes the recv in ServeUrbs, which then ends by itself; closing stays
// with the Link.
void UsbipServer::Stop() {
  m_stop = true;
  int fd = m_importedFd;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);  // the client sees the device go
}

void UsbipServer::Serve() {
  // A failed accept (out of descriptors, most often) leaves the connection
  // waiting, so poll would wake at once again: the loop backs off instead,
  // and the connections already served go on in their threads.
  unsigned backoffMs = 0;
  while (!m_stop && !m_gone) {
    pollfd p{m_listenFd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      backoffMs = backoffMs ? std::min(backoffMs * 2, 1000u) : 10;
      std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
      continue;
    }
    backoffMs = 0;
    if (m_clients >= m_limits.clients) {
      close(fd);  // at once, rather than a thread for every connection anyone opens
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++m_clients;
    {
      std::lock_guard<std::mutex> g(m_connectionsLock);
      m_connections.insert(fd);
    }
    std::thread([this, fd] {
      HandleClient(fd, [this, fd] {
        {
          std::lock_guard<std::mutex> g(m_connectionsLock);
          m_connections.erase(fd);
        }
        --m_clients;
      });
    }).detach();
  }
  // A detach ends the program only once the client has seen the device go.
  while (m_imported) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void UsbipServer::HandleClient(int fd, std::function<void()> leave) {
  // The connection's place is given back before its socket closes: a client
  // that sees the close and connects again at once finds the place free.
  auto closeClient = [&] {
    if (leave) std::exchange(leave, nullptr)();
    close(fd);
  };
  // Until it has imported, a connection that sends nothing is closed in time;
  // once imported, a host that has nothing to ask may stay quiet for ever.
  timeval idle{static_cast<time_t>(m_limits.idleMs / 1000), static_cast<suseconds_t>(m_limits.idleMs % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  uint8_t raw[kOpHeaderSize];
  OpHeader h;
  if (!ReadAll(fd, raw, sizeof raw) || !ParseOpHeader(raw, sizeof raw, &h)) {
    closeClient();
    return;
  }
  if (h.code == kOpReqDevlist) {
    std::vector<ExportedDevice> devices;
    if (!m_imported) devices.push_back(Exported(m_device.GetModel(), m_busId));
    WriteAll(fd, PackDevlistReply(devices));
    closeClient();
    return;
  }
  if (h.code != kOpReqImport) {
    closeClient();
    return;
  }
  uint8_t busId[kBusIdSize];
  if (!ReadAll(fd, busId, sizeof busId)) {
    closeClient();
    return;
  }
  bool expected = false;
  if (ParseImportBusId(busId, sizeof busId) != m_busId || m_gone ||
      !m_imported.compare_exchange_strong(expected, true)) {
    WriteAll(fd, PackImportReply(nullptr));  // no such device, or already imported
    closeClient();
    return;
  }
  ExportedDevice d = Exported(m_device.GetModel(), m_busId);
  timeval forever{};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  if (WriteAll(fd, PackImportReply(&d))) {
    ServeUrbs(fd);
  } else {
    close(fd);
  }
  // This connection's violations, the first few of them and their count.
  for (const std::string& v : m_device.TakeViolations())
    std::fprintf(stderr, "tessera-camera: protocol violation: %s\n", v.c_str());
  m_imported = false;
  if (leave) leave();  // last: the server may end once every place is given back
}

void UsbipServer::ServeUrbs(int fd) {
  auto link = std::make_shared<Link>(fd);
  m_importedFd = fd;
  for (;;) {
    uint8_t raw[kUrbHeaderSize];
    UrbCommand c;
    if (!ReadAll(fd, raw, sizeof raw) || !ParseUrbCommand(raw, sizeof raw, &c)) break;
    if (c.command == kCmdUnlink) {
      if (m_trace) std::fprintf(stderr, "usbip: unlink %u\n", c.unlinkSeqnum);
      bool found;
      {
        std::lock_guard<std::mutex> g(link->lock);
        found = link->held.erase(c.unlinkSeqnum) + link->late.erase(c.unlinkSeqnum) > 0;
      }
      if (!link->Send(PackRetUnlink(c.seqnum, found ? -ECONNRESET : 0))) break;
      continue;
    }
    std::vector<uint8_t> out;
    if (c.direction == kDirOut && c.transferLength) {
      if (c.transferLength > (1u << 20)) break;
      out.resize(c.transferLength);
      if (!ReadAll(fd, out.data(), out.size())) break;
    }
    if (c.ep != 0) {
      if (m_trace)
        std::fprintf(stderr, "usbip: submit %u endpoint %u %s %u bytes\n", c.seqnum, c.ep,
                     c.direction == kDirIn ? "in" : "out", c.transferLength);
      if (c.direction == kDirIn) {
        bool full;
        {
          std::lock_guard<std::mutex> g(link->lock);
          full = link->held.size() >= m_limits.heldUrbs && !link->held.count(c.seqnum);
          if (!full) link->held.insert(c.seqnum);  // nothing to report or stream: answered when unlinked
        }
        if (full && !link->Send(PackRetSubmit(c.seqnum, -ENOMEM, {}, 0))) break;
        continue;
      }
      if (!link->Send(PackRetSubmit(c.seqnum, -EPIPE, {}, 0))) break;
      continue;
    }
    SetupPacket setup = ParseSetup(c.setup);
    ControlReply r = m_device.Control(setup, out);
    if (m_trace)
      std::fprintf(stderr, "usbip: control %02x %02x %04x %04x %u: %d\n", setup.requestType, setup.request, setup.value,
                   setup.index, setup.length, r.status);
    if (r.unanswered) {
      m_gone = true;
      break;
    }
    std::vector<uint8_t> in = c.direction == kDirIn ? r.data : std::vector<uint8_t>();
    if (in.size() > c.transferLength) in.resize(c.transferLength);  // no more than the client's buffer holds
    uint32_t actual = c.direction == kDirIn ? static_cast<uint32_t>(in.size()) : r.actualLength;
    std::vector<uint8_t> reply = PackRetSubmit(c.seqnum, r.status, in, r.status ? 0 : actual);
    if (r.delayMs) {
      {
        std::lock_guard<std::mutex> g(link->lock);
        link->late[c.seqnum] = reply;
      }
      uint32_t seqnum = c.seqnum;
      unsigned ms = r.delayMs;
      std::thread([link, seqnum, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::lock_guard<std::mutex> g(link->lock);
        auto it = link->late.find(seqnum);
        if (it == link->late.end()) return;  // unlinked meanwhile
        WriteAll(link->fd, it->second);
        link->late.erase(it);
      }).detach();
      continue;
    }
    if (!link->Send(reply)) break;
    if (r.detach) {
      m_gone = true;
      break;
    }
  }
  m_importedFd = -1;
  shutdown(fd, SHUT_RDWR);
}

}  // namespace tessera::usbip
