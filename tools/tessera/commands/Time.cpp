#include <memory>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {
// The camera's time field holds this many bytes of text; the rest is cut.
constexpr size_t kTimeFieldBytes = 39;

struct TimeOptions {
  std::vector<std::string> words;
  bool raw = false;
};
}  // namespace

void AddTime(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<TimeOptions>();
  auto* sub = app.add_subcommand("time", "set the camera's clock, to now when TEXT is not given");
  // Unquoted, the date and the time come as two words.
  sub->add_option("TEXT", o->words,
                  "the time as YYYY-MM-DD HH:MM:SS (or YYYY-MM-DDTHH:MM:SS), 24-hour local time, e.g. "
                  "\"2026-12-22 10:00:00\", quoted or not")
      ->expected(1, 2)
      ->option_text("[TEXT | DATE TIME]");
  sub->add_flag("--raw", o->raw,
                "send TEXT as it stands, unchecked (the camera keeps its first 39 bytes)");
  sub->callback([&ctx, o] {
    std::string t = o->words.empty() ? Now() : o->words[0];
    if (o->words.size() == 2) t += " " + o->words[1];
    if (!IsValidUtf8(t)) {
      ctx.exitCode = Refuse(ctx, "time", "the time is not valid UTF-8");
      return;
    }
    if (!o->words.empty() && t.empty()) {
      ctx.exitCode = Refuse(ctx, "time", "the time is empty; give one, or leave TEXT out for now");
      return;
    }
    // The ISO form names the same time; the camera takes it with a space.
    if (!o->raw && t.size() == 19 && t[10] == 'T' && IsCameraTime(t.substr(0, 10) + " " + t.substr(11))) t[10] = ' ';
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
