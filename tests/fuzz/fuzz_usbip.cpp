// The emulator's USB/IP server for libFuzzer: the input is all that a client
// sends on one connection (a device list or an import, then URBs), served to
// its end over a socket pair. Oracles: nothing crashes or hangs, the
// connection's violations stay within their bound, and the state folder the
// camera kept during it still loads.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ScratchFolder.h"
#include "Sha256.h"
#include "StateStore.h"
#include "Transport.h"
#include "usbip/UsbipServer.h"
#include "usbip/UvcDevice.h"

namespace {

const std::string& g_folder = tessera::fuzz::ScratchFolder();

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "USB/IP oracle broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessera::fuzz::MakeScratchFolder("tessera-fuzz-usbip");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::EmptyScratchFolder();
  tessera::emulator::Options options;
  options.stateDir = g_folder;
  tessera::usbip::UvcDevice device(options, {});
  if (!device.Ready()) Broken("an empty state folder does not load", device.StateError());
  tessera::usbip::ServerLimits limits;
  limits.idleMs = 2000;
  tessera::usbip::UsbipServer server(device, "1-1", limits);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // The client: its bytes, then its end of sending; its replies are read and dropped.
  std::thread client([fd = fds[0], data, size] {
    for (size_t at = 0; at < size;) {
      ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  server.HandleClient(fds[1]);
  shutdown(fds[0], SHUT_RDWR);
  client.join();
  close(fds[0]);

  if (device.Violations().size() > tessera::emulator::XuTransport::kViolationsKept + 1)
    Broken("more violations kept than the bound", std::to_string(device.Violations().size()));
  tessera::emulator::KeptState kept;
  kept.passcodeDigest = tessera::emulator::Sha256Hex(std::string());
  std::string error;
  tessera::emulator::StateStore store(g_folder);
  if (!store.Load(kept, &error)) Broken("the state folder the camera kept does not load", error);
  return 0;
}
