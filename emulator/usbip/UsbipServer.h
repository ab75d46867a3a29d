// A USB/IP server with one device: answers the device list, lets one client
// at a time import the device, then carries its URBs. Control transfers go
// to the UvcDevice; interrupt and bulk transfers stay pending until the
// client unlinks them, as a camera with nothing to report or stream does.
#pragma once

#include <atomic>
#include <string>

#include "usbip/UvcDevice.h"

namespace tessera::usbip {

class UsbipServer {
 public:
  UsbipServer(UvcDevice& device, std::string busId);
  // One line on standard error per URB and unlink, for a reader of the traffic.
  void Trace(bool on) { m_trace = on; }
  ~UsbipServer();

  // Binds "ADDR:PORT"; false, with the reason in *error, when it cannot.
  bool Listen(const std::string& address, std::string* error);
  // Serves until Stop, or until the device has gone away (a detach fault).
  void Serve();
  // Unplugs the device from an attached client and ends Serve; safe in a signal handler.
  void Stop();

 private:
  void HandleClient(int fd);
  void ServeUrbs(int fd);

  UvcDevice& m_device;
  std::string m_busId;
  int m_listenFd = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_imported{false};
  std::atomic<bool> m_gone{false};
  std::atomic<int> m_importedFd{-1};
  bool m_trace = false;
  size_t m_violationsShown = 0;  // one client at a time writes it
};

// "ADDR:PORT" into its parts; false for anything else.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace tessera::usbip
