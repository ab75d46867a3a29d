// tessera: the command-line host of the camera back end. One subcommand per
// export, a demo, and the emulated camera for running without hardware.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "CameraLock.h"
#include "Commands.h"
#include "Context.h"
#include "EmulatedCamera.h"
#include "Interrupt.h"
#include "Library.h"
#include "LibraryLines.h"
#include "Operations.h"
#include "Results.h"
#include "StandardOutput.h"
#ifdef _WIN32
#include <objbase.h>

#include "VideoInputs.h"
#include "TapRun.h"
#else
#include "Cameras.h"
#include "SessionRecording.h"
#include "platform/linux/Host.h"
#endif

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "unknown"
#endif

namespace tessera::cli {
namespace {

const char kExitStatuses[] =
    "Exit status:\n"
    "  0    success\n"
    "  1    the camera or the system reported failure (the result says which)\n"
    "  2    usage error, or input refused before the camera was asked\n"
    "  3    the emulated camera saw a protocol violation\n"
    "  4    the report could not be written: standard output is closed or a write to it failed\n"
    "  130  interrupted by Ctrl-C (128 + the signal's number for SIGTERM and SIGHUP);\n"
    "       a pull leaves its destination as it was\n";

// What runs around every subcommand: the emulated camera when asked for, and
// the reader of the library's lines.
class Session {
 public:
  // `replay`: the recording to play the camera from (Windows; on Linux the platform layer does it).
  explicit Session(Context& ctx, [[maybe_unused]] const std::string& replay = "") : m_ctx(ctx) {
#ifdef _WIN32
    if (!replay.empty()) {
      m_replay = std::make_unique<EmulatedCamera>();
      std::string error;
      if (!m_replay->StartReplay(replay, &error)) {
        PrintProblem(ctx.options.json, ctx.out, ctx.command, "replay", error);
        throw CLI::RuntimeError(2);
      }
    }
#endif
    if (ctx.options.emulated) {
      // A state folder that cannot be written would fail the run only at its
      // end, after the camera had done all it was asked.
      const std::string& dir = ctx.options.stateDir;
      if (!ctx.options.ownEmulatorState && !dir.empty()) {
        std::string problem = FolderWriteProblem(dir);
        if (!problem.empty()) {
          PrintProblem(ctx.options.json, ctx.out, ctx.command, "emulator",
                       "the state folder " + dir + " cannot be written: " + problem, "emulator");
          throw CLI::RuntimeError(2);
        }
      }
      m_emulator = std::make_unique<EmulatedCamera>();
      std::string error;
      if (!m_emulator->Start(ctx.options.emulate, ctx.options.ownEmulatorState ? "" : ctx.options.stateDir,
                             &error)) {
        PrintProblem(ctx.options.json, ctx.out, ctx.command, "emulator", error, "emulator");
        throw CLI::RuntimeError(2);
      }
    }
    m_lines = std::make_unique<LibraryLines>(ctx);
    ctx.lines = m_lines.get();
  }
  // Ends the session; a protocol violation the emulator saw fails the run.
  int Finish(int exitCode) {
    m_ctx.lines = nullptr;
    m_lines.reset();
    if (m_emulator) {
      const bool json = m_ctx.options.json;
      auto violations = m_emulator->Violations();
      for (auto& v : violations)
        PrintProblem(json, m_ctx.out, m_ctx.command, "violation", "protocol violation: " + v, "emulator");
      exitCode = exit_status::AfterViolations(exitCode, !violations.empty());
      // A change the camera could not keep fails the run, whatever it answered.
      std::string stateError = m_emulator->StateError();
      if (!stateError.empty()) {
        PrintProblem(json, m_ctx.out, m_ctx.command, "emulator", stateError, "emulator");
        if (exitCode == exit_status::kOk) exitCode = exit_status::kFailed;
      }
    }
#ifdef _WIN32
    if (m_replay) {
      std::string report = m_replay->ReplayReport();
      if (!report.empty()) PrintProblem(m_ctx.options.json, m_ctx.out, m_ctx.command, "replay", report);
      m_replay.reset();
    }
#endif
    return exitCode;
  }

 private:
  Context& m_ctx;
  std::unique_ptr<EmulatedCamera> m_emulator;
  std::unique_ptr<EmulatedCamera> m_replay;  // the recorded cameras of --replay on Windows
  std::unique_ptr<LibraryLines> m_lines;
};

// Help with room for every option's name and value, the conditions in the
// descriptions (not glued to the name), and in a subcommand's help the
// global options it takes too.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(32); }
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_name().rfind('-', 0) != 0) return "";
    if (!opt->get_option_text().empty()) return opt->get_option_text();
    if (opt->get_type_size() == 0 || opt->get_type_name().empty() || opt->get_name().rfind('-', 0) != 0) return "";
    return " " + opt->get_type_name();
  }
  // A positional's usage is its own text when it has one (time's one or two words).
  std::string make_option_usage(const CLI::Option* opt) const override {
    if (opt->get_name().rfind('-', 0) != 0 && !opt->get_option_text().empty()) return opt->get_option_text();
    return CLI::Formatter::make_option_usage(opt);
  }
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    return positional ? opt->get_name(true, false) : CLI::Formatter::make_option_name(opt, false);
  }
  std::string make_footer(const CLI::App* app) const override {
    const CLI::App* root = app;
    while (root->get_parent()) root = root->get_parent();
    std::string globals;
    if (root != app) {
      for (const CLI::Option* opt : root->get_options()) {
        if (opt->get_name() == "--help" || opt->get_name().find("-h,") == 0) continue;
        globals += make_option(opt, false);
      }
      globals = "Global options (before or after the subcommand):\n" + globals + "\n";
    }
    return globals + CLI::Formatter::make_footer(app);
  }
};

// The global options; they may stand before or after the subcommand.
// Returns --emulate, whose presence alone means "emulated".
CLI::Option* AddGlobalOptions(CLI::App& app, GlobalOptions& g) {
  auto* emulate = app.add_option("--emulate", g.emulate,
                                 "run against the emulated camera of model A, B or C instead of a real camera "
                                 "(default A); not with --replay")
                      ->expected(0, 1)
                      ->default_str("A")
                      ->check(CLI::IsMember({"A", "B", "C"}))
                      ->option_text("[=A|B|C]");
  app.add_option("--emulator-state", g.stateDir,
                 "with --emulate: folder where the emulated camera keeps its files, pass code and clock "
                 "between runs; the folder must exist and be writable")
      ->option_text(" DIR")
      ->check(ExistingDirectory())
      ->needs(emulate);
#ifndef _WIN32
  // The platform layer keeps the filter; the exports then see only that camera.
  app.add_option("--device", g.device,
                 "the real camera to use: /dev/videoN or VID:PID (see: tessera list); not with --emulate")
      ->option_text(" DEVICE")
      ->excludes(emulate)
      ->check(CLI::Validator(
          [](std::string& text) {
            return platform::SetRealCameraFilter(text) ? std::string()
                                                       : "takes /dev/videoN or VID:PID, such as 3a7e:6d12";
          },
          "DEVICE"));
#else
  // The enumerator the DLL receives then holds only that camera.
  app.add_option("--device", g.device,
                 "the camera to use: VID:PID or the instance of its device path (see: tessera list)")
      ->option_text(" DEVICE")
      ->check(CLI::Validator(
          [](std::string& text) {
            return IsDeviceFilter(text) ? std::string()
                                        : "takes VID:PID, such as 3a7e:6d12, or the instance of a device path, "
                                          "such as 7&1f2e3d4c&0&0003";
          },
          "DEVICE"));
#endif
  app.add_flag("--verbose", g.verbose, "show the library's own lines on standard error");
  app.add_flag("--json", g.json,
               "report as JSON: one object per call on standard output, errors included");
  return emulate;
}

// The subcommand a failed parse was about, for its message.
std::string ParsedCommand(const CLI::App& app) {
  std::string name;
  for (const CLI::App* a = &app; !a->get_subcommands().empty();) {
    a = a->get_subcommands().front();
    name += (name.empty() ? "" : " ") + a->get_name();
  }
  return name;
}

}  // namespace
}  // namespace tessera::cli

int main(int argc, char** argv) {
  using namespace tessera::cli;
  if (!StandardOutputOpen()) return exit_status::kOutput;
  Context ctx;
  // A report held for a replay's verdict is printed however the run ends.
  struct FlushAtEnd {
    ~FlushAtEnd() { FlushHeldReport(); }
  } flushAtEnd;
  CLI::App app{"tessera: manage the panoramic conference camera through the back-end library"};
  app.require_subcommand(1);
#ifdef _WIN32
  UseUtf8Console();
  app.allow_windows_style_options(false);  // "/dir/file" is a path, as on Linux
#endif
  app.fallthrough();  // subcommands hand the global options up, wherever they stand
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", "tessera " TESSERA_VERSION);
  app.footer(kExitStatuses);
  CLI::Option* emulate = AddGlobalOptions(app, ctx.options);
#ifdef _WIN32
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the library expects it of its callers
  // The DLL's session recorded through the tap, in this process.
  std::string record;
  app.add_option("--record", record, "record the session with the camera into FILE (JSON Lines, .jsonl; gzip-compressed when FILE ends in .gz)")->type_name("FILE");
  TapRun recording;
  // The virtual camera answers from the recording, registered for the run.
  std::string replay;
  bool replayTiming = false;
  auto* replayOption = app.add_option("--replay", replay, "run against the camera recorded in FILE; not with --emulate")
                           ->type_name("FILE")
                           ->excludes(emulate);
  app.add_flag("--replay-timing", replayTiming, "with --replay: answer as slowly as the recorded camera did")
      ->needs(replayOption);
#else
  RecordingOptions recordingOptions;
  AddRecordingOptions(app, recordingOptions, emulate);
  SessionRecording recording;
#endif
  for (size_t i = 0; i < kCommandCount; ++i) kCommands[i](app, ctx);

  // The session starts once parsing is complete, before the chosen subcommand's callback.
  std::optional<Session> session;
  CameraLock cameraLock;
  app.parse_complete_callback([&] {
    ctx.options.emulated = emulate->count() > 0;
    ctx.command = ParsedCommand(app);
    SetInterruptReport(ctx.command, ctx.options.json, fileno(ctx.out));
    std::string error;
    if (!LoadBackEnd(&error)) {
      PrintProblem(ctx.options.json, ctx.out, ctx.command, "failed", error);
      throw CLI::RuntimeError(2);
    }
    // Real cameras only: an emulated or replayed one belongs to this run,
    // and the simulated status and the list of cameras send no message.
    bool replaying = false;
#ifdef _WIN32
    replaying = !replay.empty();
#else
    replaying = !recordingOptions.replay.empty();
#endif
    if (replaying && ctx.options.json) HoldReports();
    ctx.options.realCamera = !ctx.options.emulated && !replaying;
    // tessera serve takes the lock for each request it runs, not for its whole run.
    if (ctx.options.realCamera && !app.got_subcommand("sim-status") && !app.got_subcommand("list") &&
        !app.got_subcommand("serve")) {
      // Without the lock another run could talk to the camera at the same time.
      if (!cameraLock.Take(&error)) {
        PrintProblem(ctx.options.json, ctx.out, ctx.command, "lock", error);
        throw CLI::RuntimeError(exit_status::kUsage);
      }
    }
#ifdef _WIN32
    if (replayTiming) {
      std::fprintf(stderr, "tessera: --replay-timing is not available on Windows: the virtual camera answers a "
                           "recording at once\n");
      throw CLI::RuntimeError(2);
    }
    if (!recording.Check(record)) throw CLI::RuntimeError(2);
    session.emplace(ctx, replay);
    if (!recording.Begin(ctx, ParsedCommand(app), "tessera " TESSERA_VERSION)) throw CLI::RuntimeError(2);
#else
    if (!recording.Begin(recordingOptions, "tessera " TESSERA_VERSION)) {
      PrintProblem(ctx.options.json, ctx.out, ctx.command, recordingOptions.replay.empty() ? "recording" : "replay",
                   recording.Problem());
      throw CLI::RuntimeError(2);
    }
    if (recordingOptions.replay.empty() && !app.got_subcommand("list")) NameCameraInUse(ctx);
    session.emplace(ctx);
#endif
    SetInterruptReport(ctx.command, ctx.options.json, fileno(ctx.out));
  });

  // A report that did not reach standard output fails the run whatever it said.
  auto written = [&ctx](int status) {
    std::cout.flush();
    bool ok = ReportWritten(ctx.out) && (ctx.out == stdout || ReportWritten(stdout));
    if (ok && !std::cout) ok = ReportWritten(nullptr);
    return ok ? status : exit_status::kOutput;
  };
  InstallInterruptHandlers();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return written(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return written(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return written(app.exit(e));
  } catch (const CLI::RuntimeError& e) {
    // Raised after its reason was said (a recording that cannot be replayed).
    return written(e.get_exit_code());
  } catch (const CLI::ParseError& e) {
    // Whether --json was asked for is known only from the words themselves here.
    bool json = false;
    for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
    std::string message = e.what();
    std::string command = ParsedCommand(app);
    if (command.empty() && !app.remaining().empty())
      message = "unknown subcommand '" + app.remaining().front() + "'";
    // A subcommand with actions (passcode) names them rather than CLI11's "A subcommand is required".
    const CLI::App* failed = &app;
    while (!failed->get_subcommands().empty()) failed = failed->get_subcommands().front();
    if (failed != &app && failed->get_require_subcommand_min() > 0 && failed->get_subcommands().empty()) {
      std::string actions;
      for (const CLI::App* a : failed->get_subcommands({})) {
        actions += std::string(actions.empty() ? "" : " or ") + "'" + command + " " + a->get_name() + "'";
      }
      std::vector<std::string> left = failed->remaining();
      if (left.empty()) left = app.remaining();
      message = (left.empty() ? "say which: " : "unknown action '" + left.front() + "': use ") + actions;
    }
    PrintUsageError(json, command, message + (json ? "" : "\nRun with --help for more information."));
    if (session) session->Finish(0);
    recording.Finish(ctx);
    return written(exit_status::kUsage);
  }
  int exitCode = session ? session->Finish(ctx.exitCode) : ctx.exitCode;
  recording.Finish(ctx);
  return written(exitCode);
}
