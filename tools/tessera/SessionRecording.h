// --record, --replay and --replay-timing: a run of tessera recorded through
// the platform layer, or run against a recording that plays the camera.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "Context.h"
#include "platform/linux/Host.h"

namespace tessera::cli {

struct RecordingOptions {
  std::string record;  // file to record the session into
  std::string replay;  // recording to run against
  bool replayTiming = false;
};

// Adds the three options; a replay excludes the emulated camera.
void AddRecordingOptions(CLI::App& app, RecordingOptions& options, CLI::Option* emulate);

class SessionRecording {
 public:
  // Before the first library call. False, with the reason in Problem(), when
  // the recording to replay cannot be used or the one to make cannot be written.
  bool Begin(const RecordingOptions& options, const std::string& host);
  const std::string& Problem() const { return m_problem; }
  // After the run: says whether the recording was written and how the replay
  // went (a failure as a JSON object under --json). The run's result and
  // exit status are left as they are.
  void Finish(const Context& ctx);

 private:
  std::string m_record;
  std::string m_problem;
  std::unique_ptr<platform::ReplayedCamera> m_replay;
};

}  // namespace tessera::cli
