// tessera: the command-line host of the camera back end. One subcommand per
// export, a demo, and the emulated camera for running without hardware.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "CameraEmulator.h"
#include "Cameras.h"
#include "Commands.h"
#include "Context.h"
#include "LibraryLines.h"
#include "SessionRecording.h"
#include "posix/VirtualDevice.h"

namespace tessera::cli {
namespace {

// What runs around every subcommand: the emulated camera when asked for, and
// the reader of the library's lines.
class Session {
 public:
  explicit Session(Context& ctx) : m_ctx(ctx) {
    if (ctx.options.emulated) {
      emulator::Options options;
      options.model = ctx.options.emulate == "B"   ? emulator::Model::B
                      : ctx.options.emulate == "C" ? emulator::Model::C
                                                   : emulator::Model::A;
      options.stateDir = ctx.options.stateDir;
      platform::SetRealCamerasEnabled(false);
      m_emulator = std::make_unique<emulator::CameraEmulator>(options);
      m_emulator->Plug();
    }
    ctx.tty = isatty(1) && !ctx.options.json;
    m_lines = std::make_unique<LibraryLines>(ctx);
    ctx.lines = m_lines.get();
  }
  // Ends the session; a protocol violation the emulator saw fails the run.
  int Finish(int exitCode) {
    m_ctx.lines = nullptr;
    m_lines.reset();
    if (m_emulator) {
      auto violations = m_emulator->Violations();
      for (auto& v : violations) std::fprintf(stderr, "emulator: protocol violation: %s\n", v.c_str());
      if (!violations.empty() && !exitCode) exitCode = 3;
    }
    return exitCode;
  }

 private:
  Context& m_ctx;
  std::unique_ptr<emulator::CameraEmulator> m_emulator;
  std::unique_ptr<LibraryLines> m_lines;
};

// The global options; returns --emulate, whose presence alone means "emulated".
CLI::Option* AddGlobalOptions(CLI::App& app, GlobalOptions& g) {
  auto* emulate = app.add_option("--emulate", g.emulate, "run against the emulated camera of model A, B or C")
                      ->expected(0, 1)
                      ->default_str("A")
                      ->check(CLI::IsMember({"A", "B", "C"}));
  app.add_option("--emulator-state", g.stateDir, "folder where the emulated camera keeps its state")
      ->check(CLI::ExistingDirectory);
  // The platform layer keeps the filter; the exports then see only that camera.
  app.add_option("--device", g.device, "the real camera to use: /dev/videoN or VID:PID (see: tessera list)")
      ->check(CLI::Validator(
          [](std::string& text) {
            return platform::SetRealCameraFilter(text) ? std::string()
                                                       : "takes /dev/videoN or VID:PID, such as 3a7e:6d12";
          },
          "DEVICE"));
  app.add_flag("--verbose", g.verbose, "show the library's own lines");
  app.add_flag("--json", g.json, "one machine-readable object per call");
  return emulate;
}

}  // namespace
}  // namespace tessera::cli

int main(int argc, char** argv) {
  using namespace tessera::cli;
  Context ctx;
  CLI::App app{"tessera: manage the panoramic conference camera through the back-end library"};
  app.require_subcommand(1);
  CLI::Option* emulate = AddGlobalOptions(app, ctx.options);
  RecordingOptions recordingOptions;
  AddRecordingOptions(app, recordingOptions, emulate);
  SessionRecording recording;
  for (size_t i = 0; i < kCommandCount; ++i) kCommands[i](app, ctx);

  // The session starts once parsing is complete, before the chosen subcommand's callback.
  std::optional<Session> session;
  app.parse_complete_callback([&] {
    ctx.options.emulated = emulate->count() > 0;
    if (!recording.Begin(recordingOptions, "tessera")) throw CLI::RuntimeError(2);
    if (recordingOptions.replay.empty() && !app.got_subcommand("list")) NameCameraInUse(ctx);
    session.emplace(ctx);
  });

  CLI11_PARSE(app, argc, argv);
  int exitCode = session ? session->Finish(ctx.exitCode) : ctx.exitCode;
  recording.Finish();
  return exitCode;
}
