#include <memory>
#include <optional>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {
// The camera's time field holds this many bytes of text; the rest is cut.
constexpr size_t kTimeFieldBytes = 39;

struct TimeOptions {
  std::optional<std::string> text;
  bool raw = false;
};
}  // namespace

void AddTime(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<TimeOptions>();
  auto* sub = app.add_subcommand("time", "set the camera's clock, to now when TEXT is not given");
  sub->add_option("TEXT", o->text,
                  "the time as YYYY-MM-DD HH:MM:SS, 24-hour local time, e.g. \"2026-12-22 10:00:00\"");
  sub->add_flag("--raw", o->raw,
                "send TEXT as it stands, unchecked (the camera keeps its first 39 bytes)");
  sub->callback([&ctx, o] {
    std::string t = o->text ? *o->text : Now();
    if (!IsValidUtf8(t)) {
      ctx.exitCode = Refuse(ctx, "time", "the time is not valid UTF-8");
      return;
    }
    if (!o->raw && !IsCameraTime(t)) {
      ctx.exitCode = Refuse(ctx, "time", "'" + t.substr(0, 60) + (t.size() > 60 ? "...'" : "'") +
                                             " is not a time as YYYY-MM-DD HH:MM:SS (or give --raw)");
      return;
    }
    int r = SetDeviceTime(t.c_str());
    // Only what the camera received is shown as sent.
    Fields fields{TextField("time", "sent", t.substr(0, kTimeFieldBytes))};
    if (t.size() > kTimeFieldBytes)
      fields.push_back(NumberField("cut_from_bytes", "cut from (bytes)", static_cast<long long>(t.size())));
    ctx.exitCode = Report(ctx, "time", r, fields);
  });
}

}  // namespace tessera::cli
