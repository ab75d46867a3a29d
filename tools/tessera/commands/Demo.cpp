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

int Demo(Context& ctx) {
  const bool text = !ctx.options.json;
  auto step = [&](const char* title) {
    if (text) std::fprintf(ctx.out, "\n== %s\n", title);
  };
  int failures = 0;
  step("which camera is attached");
  failures += Report(ctx, "model", getDeviceType(), {});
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
  failures += Report(ctx, "push " + image, Push(ctx, image));

  step("software update, with live progress");
  failures += Report(ctx, "soft-update", StartSoftUpdate());
  for (int i = 0; i < 10; ++i) {
    int s = 0, p = 0, res = 0, m = 0;
    int r = GetDeviceStatus(&s, &p, &res, &m);
    if (text) std::fprintf(ctx.out, "  update: camera status %d, progress %d%%\n", s, p);
    if (r < 0 || s != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  step("pull the image back and compare");
  int r = Pull(ctx, back, TESSERA_PULL_KIND_ARB, std::string("image.bin"));
  failures += Report(ctx, "pull image.bin", r);
  std::ifstream in(back, std::ios::binary);
  std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
  bool same = got == bytes;
  if (text) std::fprintf(ctx.out, "  pulled %zu bytes: %s\n", got.size(), same ? "identical" : "DIFFERENT");
  failures += same ? 0 : 1;

  step("pass code");
  failures += Report(ctx, "passcode verify (factory setting)", VerifyPassword("0000"));
  failures += Report(ctx, "passcode set", SetPassword("demo-2026"));
  failures += Report(ctx, "passcode verify (new)", VerifyPassword("demo-2026"));
  if (text) std::fprintf(ctx.out, "  a wrong pass code is refused:\n");
  int wrong = VerifyPassword("wrong");
  Report(ctx, "passcode verify (wrong)", wrong, {}, PassCodeMeaning(wrong, false));

  step("time");
  failures += Report(ctx, "time " + Now(), SetDeviceTime(Now().c_str()));
  step("system information");
  std::string info = back + ".txt";
  failures += Report(ctx, "pull sysinfo", Pull(ctx, info, TESSERA_PULL_KIND_SYSINFO, std::nullopt));
  std::ifstream sys(info);
  std::string sysText((std::istreambuf_iterator<char>(sys)), {});
  if (text) std::fprintf(ctx.out, "%s", sysText.c_str());
  std::remove(image.c_str());
  std::remove(back.c_str());
  std::remove(info.c_str());
  if (text) std::fprintf(ctx.out, "\ndemo %s\n", failures ? "FAILED" : "complete");
  return failures ? 1 : 0;
}

}  // namespace

void AddDemo(CLI::App& app, Context& ctx) {
  auto* sub = app.add_subcommand("demo", "a short tour of every operation, against the emulated camera only; it "
                                         "keeps the camera's state in memory, so it leaves --emulator-state alone");
  sub->preparse_callback([&ctx](size_t) { ctx.options.ownEmulatorState = true; });
  sub->callback([&ctx] {
    if (!ctx.options.emulated) {
      std::fprintf(stderr, "demo runs against the emulated camera: add --emulate\n");
      ctx.exitCode = 2;
      return;
    }
    ctx.exitCode = Demo(ctx);
  });
}

}  // namespace tessera::cli
