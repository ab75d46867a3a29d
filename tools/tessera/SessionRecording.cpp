#include "SessionRecording.h"

#include <cstdio>
#include <cstdlib>

#include "Operations.h"
#include "Results.h"
#include "platform/linux/Host.h"

namespace tessera::cli {

void AddRecordingOptions(CLI::App& app, RecordingOptions& options, CLI::Option* emulate) {
  app.add_option("--record", options.record, "record the session with the camera into FILE (JSON Lines, .jsonl; gzip-compressed when FILE ends in .gz)")
      ->type_name("FILE");
  auto* replay = app.add_option("--replay", options.replay, "run against the camera recorded in FILE; not with --emulate")
                     ->type_name("FILE")
                     ->excludes(emulate);
  app.add_flag("--replay-timing", options.replayTiming, "with --replay: answer as slowly as the recorded camera did")
      ->needs(replay);
}

bool SessionRecording::Begin(const RecordingOptions& options, const std::string& host) {
  // A FIFO or device would hold the run waiting for its other end.
  for (const auto& [path, doing] : {std::pair{options.record, "record into"}, std::pair{options.replay, "replay"}}) {
    std::string problem = RegularFileProblem(path);
    if (!problem.empty()) {
      m_problem = std::string("cannot ") + doing + " " + path + ": it " + problem;
      return false;
    }
  }
  if (!options.record.empty()) {
    // Said now rather than after a long session that could not be kept.
    std::string problem = WritableProblem(options.record);
    if (!problem.empty()) {
      m_problem = "cannot record into " + options.record + ": " + problem;
      return false;
    }
    // The platform layer records whatever this process says to a camera.
    platform::SetRecordingHost(host);
    // The last argument lets the option replace a value inherited from the environment.
    setenv("TESSERA_RECORD", options.record.c_str(), 1);
    m_record = options.record;
  }
  if (!options.replay.empty()) {
    platform::SetRealCamerasEnabled(false);
    platform::ReplayOptions replay;
    replay.timing = options.replayTiming;
    std::string error;
    m_replay = platform::RegisterRecording(options.replay, replay, &error);
    // A null pointer means the recording could not be used; the text in `error` then becomes
    // Problem().
    if (!m_replay) {
      m_problem = error;
      return false;
    }
  }
  return true;
}

void SessionRecording::Finish(const Context& ctx) {
  if (!m_record.empty()) {
    std::string error = platform::FinishRecording();
    // An empty string means success. That note goes to standard error even under --json, so it
    // does not mix with the objects on ctx.out.
    if (error.empty()) {
      std::fprintf(stderr, "tessera: session recorded in %s\n", m_record.c_str());
    } else {
      PrintProblem(ctx.options.json, ctx.out, ctx.command, "recording", "the session was not recorded: " + error);
    }
  }
  if (m_replay) {
    // A deviation hides the count of leftovers, which are to be expected once the session has left
    // the recording. Otherwise 1 prints "1 recorded exchange was not asked for" and 3 prints "3
    // recorded exchanges were not asked for".
    std::string deviation = m_replay->Deviation();
    if (!deviation.empty()) {
      PrintProblem(ctx.options.json, ctx.out, ctx.command, "replay", deviation);
    } else if (size_t left = m_replay->Remaining()) {
      std::fprintf(stderr, "tessera: replay: %zu recorded exchange%s not asked for\n", left, left == 1 ? " was" : "s were");
    }
    // Destroys the replayed camera now; a second Finish would skip this block.
    m_replay.reset();
  }
}

}  // namespace tessera::cli
