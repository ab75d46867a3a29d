#include <memory>
#include <optional>

#include "Commands.h"
#include "Operations.h"
#include "Results.h"
#include "Library.h"

namespace tessera::cli {

namespace {

// `name` is optional so that an absent --name and an empty one can be told apart. `kind` stays
// text until ParseKind has checked it.
struct PullOptions {
  std::string dest;
  std::string kind = "file";
  std::optional<std::string> name;
};

struct Kind {
  const char* name;
  int value;
};
// A new row is accepted by --kind and named in reports at once, but the help text and the refusal
// message list the kinds by hand.
constexpr Kind kKinds[] = {
    {"file", TESSERA_PULL_KIND_FILE},
    {"debug", TESSERA_PULL_KIND_DEBUG},
    {"arb", TESSERA_PULL_KIND_ARB},
    {"sysinfo", TESSERA_PULL_KIND_SYSINFO},
};

// Takes the name or the decimal number, so "arb" and "2" give the same kind. The match is exact:
// "ARB" and "02" are refused.
std::optional<int> ParseKind(const std::string& text) {
  for (const Kind& k : kKinds)
    if (text == k.name || text == std::to_string(k.value)) return k.value;
  return std::nullopt;
}

// The camera's answer to a file it does not have.
constexpr int kNoSuchFile = -2;
// The files the camera keeps under a name, for --kind arb.
constexpr char kCameraFiles[] = "image.bin (the last pushed image), firmware.bin, debug.log, sysinfo.txt";

const char* KindName(int value) {
  for (const Kind& k : kKinds)
    if (k.value == value) return k.name;
  return "";
}

}  // namespace

void AddPull(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<PullOptions>();
  auto* sub = app.add_subcommand("pull", "pull a file from the camera into DEST; DEST is replaced only when the "
                                         "pull succeeds (a link's target; a device or FIFO is written through)");
  sub->add_option("DEST", o->dest,
                  "the file to write (replaced whole on success, untouched on failure); not a folder")
      ->required();
  sub->add_option("--kind", o->kind,
                  "what to pull: file (0, the camera's file), debug (1, its debug logs), arb (2, the camera file "
                  "named by --name), sysinfo (3, its system information); default file")
      ->type_name("KIND");
  sub->add_option("--name", o->name,
                  std::string("with --kind arb: the name of the camera file to pull, one of ") + kCameraFiles +
                      "; DEST is named as you like")
      ->type_name("NAME");
  sub->callback([&ctx, o] {
    std::optional<int> kind = ParseKind(o->kind);
    if (!kind) {
      ctx.exitCode = Refuse(ctx, "pull", "--kind '" + o->kind + "': use file, debug, arb, sysinfo or 0 to 3");
      return;
    }
    if (*kind == TESSERA_PULL_KIND_ARB && !o->name) {
      ctx.exitCode = Refuse(ctx, "pull", "--kind arb needs --name");
      return;
    }
    if (*kind == TESSERA_PULL_KIND_ARB && o->name->empty()) {
      ctx.exitCode = Refuse(ctx, "pull", "--name is empty: name the camera file to pull");
      return;
    }
    if (*kind != TESSERA_PULL_KIND_ARB && o->name) {
      ctx.exitCode = Refuse(ctx, "pull", std::string("--name applies to --kind arb only, not to --kind ") +
                                             KindName(*kind));
      return;
    }
    if (o->dest == "-") {
      ctx.exitCode = Refuse(ctx, "pull", "DEST '-': pulling to standard output is not supported; name a file");
      return;
    }
    std::string problem = PathProblem(o->dest);
    if (problem.empty() && o->name && !IsValidUtf8(*o->name)) problem = "--name is not valid UTF-8";
    if (!problem.empty()) {
      ctx.exitCode = Refuse(ctx, "pull", problem);
      return;
    }
    PullTarget target;
    problem = PullDestination(o->dest, &target);
    if (!problem.empty()) {
      ctx.exitCode = Refuse(ctx, "pull", problem + "; nothing was asked of the camera");
      return;
    }
    std::string localError;
    bool asked = true;
    int r = PullInto(ctx, target, *kind, o->name, &localError, &asked);
    if (!localError.empty()) {
      ctx.exitCode = asked ? Fail(ctx, "pull", localError)
                           : Refuse(ctx, "pull", localError + "; nothing was asked of the camera");
      return;
    }
    Fields fields{TextField("path", "path", o->dest), TextField("kind", "kind", KindName(*kind))};
    if (o->name) fields.push_back(TextField("name", "camera file", *o->name));
    if (r >= 0 && target.way != PullTarget::kThrough)
      fields.push_back(NumberField("bytes", "bytes", static_cast<long long>(FileSize(target.path))));
    std::string meaning;
    if (r == kNoSuchFile)
      meaning = *kind == TESSERA_PULL_KIND_ARB
                    ? "the camera has no file named '" + *o->name + "' (it keeps " + kCameraFiles + ")"
                    : std::string("the camera has no ") + KindName(*kind) + " file to give";
    ctx.exitCode = Report(ctx, "pull", r, fields, meaning);
  });
}

}  // namespace tessera::cli
