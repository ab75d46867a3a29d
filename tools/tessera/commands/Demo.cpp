// A short tour of every operation against the emulated camera.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {

// One step's report: in text under its title, in JSON as the subcommand
// that does the same, its arguments and figures as fields.
int Step(Context& ctx, const std::string& title, const std::string& command, int result, const Fields& arguments,
         const Fields& figures = {}, const std::string& meaning = "") {
  // The text form prints neither arguments nor figures; Demo prints the ones it wants under the
  // title.
  if (!ctx.options.json) return Report(ctx, title, result, {}, meaning);
  Fields fields = arguments;
  fields.insert(fields.end(), figures.begin(), figures.end());
  // Arguments come first and their count is passed as requestFields, so a failed step still shows
  // what was asked but none of the figures.
  return Report(ctx, command, result, fields, meaning, arguments.size());
}

int Demo(Context& ctx) {
  const bool text = !ctx.options.json;
  auto step = [&](const char* title) {
    // Flushed, so that a step's progress on standard error follows its header
    // on a pipe or in a file as on a terminal.
    if (text) std::fprintf(ctx.out, "\n== %s\n", title), std::fflush(ctx.out);
  };
  int failures = 0;
  step("which camera is attached");
  int model = getDeviceType();
  failures += Report(ctx, "model", model, {}, ModelMeaning(model));
  step("status");
  failures += StatusOnce(ctx, "status");

  step("push an image");
#ifdef _WIN32
  char scratch[MAX_PATH];
  std::string image = std::string(scratch, GetTempPathA(MAX_PATH, scratch)) + "tessera-demo-image-" +
                      std::to_string(getpid()) + ".bin";
#else
  std::string image = "/tmp/tessera-demo-image-" + std::to_string(getpid()) + ".bin";
#endif
  std::string back = image + ".back";
  std::vector<char> bytes(6000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  failures += Step(ctx, "push " + image, "push", Push(ctx, image),
                   {TextField("path", "path", image), NumberField("bytes", "bytes", static_cast<long long>(bytes.size()))});

  step("software update, with live progress");
  failures += Report(ctx, "soft-update", StartSoftUpdate());
  for (int i = 0; i < 10; ++i) {
    int s = 0, p = 0, res = 0, m = 0;
    int r = GetDeviceStatus(&s, &p, &res, &m);
    if (text)
      std::fprintf(ctx.out, "  update: camera status %d, progress %d%%\n", s, p);
    else
      Report(ctx, "status", r,
             {TextField("step", "step", "update"), NumberField("camera_status", "camera status", s),
              NumberField("percent", "update progress", p, "%"), NumberField("update_result", "update result", res),
              NumberField("camera_model", "model byte", m)},
             "", 1);
    if (r < 0 || s != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  step("pull the image back and compare");
  int r = Pull(ctx, back, TESSERA_PULL_KIND_ARB, std::string("image.bin"));
  std::ifstream in(back, std::ios::binary);
  std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
  failures += Step(ctx, "pull image.bin", "pull", r,
                   {TextField("path", "path", back), TextField("kind", "kind", "arb"),
                    TextField("name", "camera file", "image.bin")},
                   {NumberField("bytes", "bytes", static_cast<long long>(got.size()))});
  bool same = got == bytes;
  if (text)
    std::fprintf(ctx.out, "  pulled %zu bytes: %s\n", got.size(), same ? "identical" : "DIFFERENT");
  else
    PrintJson(ctx.out, {{"command", "demo"}, {"step", "compare"}, {"pushed_bytes", bytes.size()},
                        {"pulled_bytes", got.size()}, {"identical", same}});
  failures += same ? 0 : 1;

  step("pass code");
  auto passcode = [&](const char* title, const char* command, const char* which, int result, bool set) {
    return Step(ctx, title, command, result, {TextField("which", "which", which)}, {}, PassCodeMeaning(result, set));
  };
  failures += passcode("passcode verify (factory setting)", "passcode verify", "factory setting", VerifyPassword("0000"),
                       false);
  failures += passcode("passcode set", "passcode set", "new", SetPassword("demo-2026"), true);
  failures += passcode("passcode verify (new)", "passcode verify", "new", VerifyPassword("demo-2026"), false);
  if (text) std::fprintf(ctx.out, "  a wrong pass code is refused:\n");
  passcode("passcode verify (wrong)", "passcode verify", "wrong", VerifyPassword("wrong"), false);

  step("time");
  std::string now = Now();
  failures += Step(ctx, "time " + now, "time", SetDeviceTime(now.c_str()), {TextField("time", "sent", now)});
  step("system information");
  std::string info = back + ".txt";
  r = Pull(ctx, info, TESSERA_PULL_KIND_SYSINFO, std::nullopt);
  std::ifstream sys(info);
  std::string sysText((std::istreambuf_iterator<char>(sys)), {});
  failures += Step(ctx, "pull sysinfo", "pull", r, {TextField("path", "path", info), TextField("kind", "kind", "sysinfo")},
                   {TextField("text", "text", sysText)});
  if (text) std::fprintf(ctx.out, "%s", sysText.c_str());
  std::remove(image.c_str());
  std::remove(back.c_str());
  std::remove(info.c_str());
  if (text)
    std::fprintf(ctx.out, "\ndemo %s\n", failures ? "FAILED" : "complete");
  else
    PrintJson(ctx.out, {{"command", "demo"}, {"step", "end"}, {"complete", failures == 0}, {"failures", failures}});
  return failures ? 1 : 0;
}

}  // namespace

void AddDemo(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("demo", "a short tour of every operation, against the emulated camera only; it "
                                         "keeps the camera's state in memory, so it leaves --emulator-state alone");
  // A CLI11 preparse callback runs when the subcommand is met, before its remaining arguments are
  // parsed, so the flag is set before the callback below starts Demo.
  sub->preparse_callback([&ctx](size_t) { ctx.options.ownEmulatorState = true; });
  sub->callback([&ctx] {
    // Checked before the first call, since the tour pushes an image, starts an update and changes
    // the pass code and the time.
    if (!ctx.options.emulated) {
      std::fprintf(stderr, "demo runs against the emulated camera: add --emulate\n");
      ctx.exitCode = 2;
      return;
    }
    ctx.exitCode = Demo(ctx);
  });
}

}  // namespace tessera::cli
