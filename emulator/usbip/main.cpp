// tessera-camera --usbip: the emulated camera as a USB device that any Linux
// machine can attach with `usbip attach -r HOST -b 1-1`.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <cstdio>

#include "Options.h"
#include "usbip/UsbipServer.h"
#include "usbip/UvcDevice.h"

namespace {

// Global because a signal handler is given no context. It stays null until the server in main is
// listening.
tessera::usbip::UsbipServer* g_server = nullptr;
// Stops the server instead of ending the process, since main still has to report state errors and
// violations after Serve returns.
void OnSignal(int) {
  if (g_server) g_server->Stop();
}

// "K:N" with both parts positive numbers.
CLI::Validator Pair(const char* what) {
  // CLI11 takes an empty string as acceptance and any other text as the error, so a bad --silent
  // value is refused with "takes K:MS". The lambda keeps only the pointer, so the text must
  // outlive the validator, as a string literal does.
  return CLI::Validator(
      [what](std::string& s) {
        int a = 0, b = 0;
        return tessera::emulator::ParseNumberPair(s, &a, &b) ? std::string() : std::string("takes ") + what;
      },
      what);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tessera-camera: the emulated camera as a device other programs and machines can reach"};
  app.set_version_flag("--version", "tessera-camera " TESSERA_VERSION);
  // Each value is named as the description speaks of it.
  app.get_formatter()->label("REQUIRED", "(required)");
  bool usbip = false;
  std::string listen = "127.0.0.1:3240", model = "A", stateDir, faults, stall, silent;
  tessera::usbip::UsbFaults usb;
  tessera::emulator::Options options;
  // Being required, the flag is set whenever parsing succeeds, which is why its value is not
  // looked at afterwards.
  app.add_flag("--usbip", usbip, "serve the camera over USB/IP, as bus id 1-1")->required();
  app.add_option("--listen", listen,
                 "address and port to serve on (USB/IP has no authentication: anyone who can reach it can "
                 "attach the camera)")
      ->option_text("ADDR:PORT (default 127.0.0.1:3240)");
  app.add_option("--model", model, "camera model")->check(CLI::IsMember({"A", "B", "C"}))
      ->option_text("A|B|C (default A)");
  app.add_option("--state", stateDir, "folder where the camera keeps its files, pass code and clock")
      ->check(CLI::ExistingDirectory)
      ->option_text("DIR");
  app.add_option("--faults", faults, "requests to spoil, such as 3:fail-get,5:wrong-opcode")
      ->option_text("K:FAULT[,K:FAULT...]");
  app.add_option("--latency", options.latencyMs, "milliseconds added to every extension-unit transfer")
      ->option_text("MS");
  app.add_option("--unplug-at", options.unplugAt, "the camera is gone, unanswering, from this request on")
      ->option_text("K");
  app.add_option("--control-length", usb.controlLength, "what GET_LEN answers for the extension unit's controls")
      ->check(CLI::Range(1, 4096))
      ->option_text("N (1 to 4096)");
  app.add_option("--stall", stall, "the K-th request stalls, the request error code then CODE; a list with commas")
      ->option_text("K:CODE[,K:CODE...]");
  // The range leaves out the default of -1, which means no stall, so that value stands only when
  // the option is absent.
  app.add_option("--stall-setup", usb.setupStallCode,
                 "GET_LEN and GET_INFO of the extension unit stall, the request error code then CODE")
      ->check(CLI::Range(0, 255))
      ->option_text("CODE (0 to 255)");
  app.add_option("--silent", silent, "the K-th request is answered only after MS milliseconds")
      ->check(Pair("K:MS"))
      ->option_text("K:MS");
  app.add_option("--vanish-at-setup", usb.vanishAtSetup,
                 "the device leaves, unanswering, when the driver first asks the length of this selector")
      ->check(CLI::Range(1, 16))
      ->option_text("SELECTOR (1 to 16)");
  app.add_option("--detach-after", usb.detachAfter, "the device leaves once the K-th request is answered")
      ->option_text("K");
  bool trace = false;
  app.add_flag("--trace", trace, "one line on standard error for every transfer the host asks for");
  // Returns from main on a bad option, and also after --help or --version, before any device or
  // socket exists.
  CLI11_PARSE(app, argc, argv);
  (void)usbip;

  // The result needs no check: IsMember has already limited the text to A, B or C.
  tessera::emulator::ParseModel(model, &options.model);
  options.stateDir = stateDir;
  std::string error;
  if (!tessera::emulator::ParseFaults(faults, &options.faults, &error)) {
    std::fprintf(stderr, "tessera-camera: --faults: %s\n", error.c_str());
    return 2;
  }
  // Turns "2:5,4:7" into two entries, {2, 5} and {4, 7}; the first bad part ends the program.
  for (const std::string& part : tessera::emulator::SplitParts(stall, ',')) {
    std::string p = part;
    int k = 0, code = 0;
    // CODE is checked before the cast to one byte below, which would turn 256 into 0.
    if (!tessera::emulator::ParseNumberPair(p, &k, &code) || k < 1 || code > 255) {
      std::fprintf(stderr, "tessera-camera: --stall: \"%s\" is not K:CODE (K from 1, CODE 0 to 255)\n", part.c_str());
      return 2;
    }
    usb.stalls.push_back({k, static_cast<uint8_t>(code)});
  }
  if (!silent.empty()) {
    int ms = 0;
    tessera::emulator::ParseNumberPair(silent, &usb.silentAt, &ms);  // checked by its validator
    usb.silentMs = static_cast<unsigned>(ms);
  }

  // Takes both sets of options by value, so they must be complete before this line. The server
  // below works on this object, and being declared later it is destroyed first.
  tessera::usbip::UvcDevice device(options, usb);
  if (!device.Ready()) {
    std::fprintf(stderr, "tessera-camera: %s\n", device.StateError().c_str());
    return 2;
  }
  tessera::usbip::UsbipServer server(device, "1-1");
  if (!server.Listen(listen, &error)) {
    std::fprintf(stderr, "tessera-camera: %s\n", error.c_str());
    return 2;
  }
  server.Trace(trace);
  // Set before the handlers are installed and only once Listen has succeeded, so a signal during
  // start-up keeps its default action.
  g_server = &server;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // Otherwise a write to a connection the host has closed would kill the process; now that write
  // fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "tessera-camera: model %s as USB/IP bus id 1-1 on %s\n", model.c_str(), listen.c_str());
  server.Serve();
  std::string stateError = device.StateError();
  if (!stateError.empty()) std::fprintf(stderr, "tessera-camera: %s\n", stateError.c_str());
  // The exit code is 0 without violations and 3 with at least one, while 2 above means that the
  // program could not start.
  return device.ViolationCount() == 0 ? 0 : 3;
}
