// A USB/IP server with one device: answers the device list, lets one client
// at a time import the device, then carries its URBs. Control transfers go
// to the UvcDevice; interrupt and bulk transfers stay pending until the
// client unlinks them, as a camera with nothing to report or stream does.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "usbip/UvcDevice.h"

namespace tessera::usbip {

// What one server gives its clients at most: anyone who can reach the port
// is a client, so nothing a client sends may cost without bound.
struct ServerLimits {
  size_t clients = 16;      // connections at once; one past it is closed at once
  unsigned idleMs = 10000;  // a connection that has not imported by then is closed
  size_t heldUrbs = 64;     // interrupt and bulk URBs held per connection, as a host controller's queue;
                            // one past it is answered at once with -ENOMEM
};

class UsbipServer {
 public:
  UsbipServer(UvcDevice& device, std::string busId, ServerLimits limits = {});
  // One line on standard error per URB and unlink, for a reader of the traffic.
  void Trace(bool on) { m_trace = on; }
  ~UsbipServer();

  // Binds "ADDR:PORT"; false, with the reason in *error, when it cannot. An
  // address beyond the loopback gets a warning on standard error: USB/IP has
  // no authentication.
  bool Listen(const std::string& address, std::string* error);
  // The port bound, once listening.
  uint16_t Port() const;
  // The connections being served now.
  size_t Clients() const { return m_clients; }
  // Serves until Stop, or until the device has gone away (a detach fault).
  void Serve();
  // Unplugs the device from an attached client and ends Serve; safe in a signal handler.
  void Stop();
  // One client's connection, served to its end and closed: what Serve runs
  // for each connection it accepts. `leave` (when given) runs once, just
  // before the socket closes, or once an imported connection is served.
  void HandleClient(int fd, std::function<void()> leave = {});

 private:
  void ServeUrbs(int fd);

  UvcDevice& m_device;
  std::string m_busId;
  int m_listenFd = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_imported{false};
  std::atomic<bool> m_gone{false};
  std::atomic<int> m_importedFd{-1};
  bool m_trace = false;
  ServerLimits m_limits;
  std::atomic<size_t> m_clients{0};
  std::mutex m_connectionsLock;
  std::set<int> m_connections;  // the sockets Serve's threads serve, ended with the server
};

// "ADDR:PORT" into its parts; false for anything else.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);
// Whether an IPv4 address is this machine's loopback (127.0.0.0/8).
bool IsLoopback(const std::string& host);

}  // namespace tessera::usbip
