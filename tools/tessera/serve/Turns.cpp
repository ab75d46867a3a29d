#include "Turns.h"

#include <CLI/CLI.hpp>
#ifdef _WIN32
#include <objbase.h>
#endif

#include <cstdio>

#include "CameraLock.h"
#include "Commands.h"
#include "LibraryLines.h"
#include "PassCode.h"
#include "Results.h"

namespace tessera::cli::serve {

void Job::Tell(Json event) {
  {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(event));
  }
  changed.notify_all();
}

bool Job::Next(Json* event, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> g(lock);
  changed.wait_for(g, wait, [this] { return !events.empty() || done; });
  if (!events.empty()) {
    *event = std::move(events.front());
    events.pop_front();
    return true;
  }
  *event = nullptr;
  return !done;
}

void Job::WaitDone() {
  std::unique_lock<std::mutex> g(lock);
  changed.wait(g, [this] { return done; });
}

Turns::Turns(Context& outer) : m_outer(outer) { m_thread = std::thread([this] { Run(); }); }

Turns::~Turns() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void Turns::Submit(const std::shared_ptr<Job>& job) {
  size_t ahead;
  {
    std::lock_guard<std::mutex> g(m_lock);
    ahead = m_queue.size() + (m_busy ? 1 : 0);
    m_queue.push_back(job);
  }
  if (ahead > 0)
    job->Tell({{"event", "waiting"},
               {"ahead", ahead},
               {"message", "waiting for the camera: " + std::to_string(ahead) +
                               (ahead == 1 ? " request is" : " requests are") + " before this one"}});
  m_wake.notify_all();
}

void Turns::Run() {
#ifdef _WIN32
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the library expects it of its callers
#endif
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> g(m_lock);
      m_busy = false;
      m_wake.wait(g, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop && m_queue.empty()) break;
      job = m_queue.front();
      m_queue.pop_front();
      m_busy = true;
    }
    if (!job->abandoned) RunOne(*job);
    for (std::string& s : job->secrets) std::fill(s.begin(), s.end(), '\0');
    job->secrets.clear();
    if (job->after) job->after();
    {
      std::lock_guard<std::mutex> g(job->lock);
      job->done = true;
    }
    job->changed.notify_all();
  }
#ifdef _WIN32
  CoUninitialize();
#endif
}

// The subcommand runs as tessera --json runs it: a fresh command table each
// time (no option of one request stays for the next), its report caught in
// a file instead of standard output.
void Turns::RunOne(Job& job) {
  Context ctx;
  ctx.options = m_outer.options;
  ctx.options.json = true;
  ctx.options.verbose = m_outer.options.verbose;
  ctx.command = job.command;
  ctx.lines = m_outer.lines;
  FILE* out = std::tmpfile();
  if (!out) {
    std::lock_guard<std::mutex> g(job.lock);
    job.answer = ErrorObject(job.command, "failed", "cannot make a temporary file for the answer").dump() + "\n";
    job.exitStatus = exit_status::kFailed;
    return;
  }
  ctx.out = out;
  CameraLock cameraLock;
  if (ctx.options.realCamera && job.command != "list" && job.command != "sim-status") {
    std::string error;
    // Without the lock another run could talk to the camera at the same time.
    if (!cameraLock.Take(&error)) {
      std::fclose(out);
      std::lock_guard<std::mutex> g(job.lock);
      job.answer = ErrorObject(job.command, "lock", error).dump() + "\n";
      job.exitStatus = exit_status::kUsage;
      return;
    }
  }
  if (ctx.lines) ctx.lines->Watch([&job](const ProgressFigures& f) {
    job.Tell({{"event", "progress"},
              {"command", f.what},
              {"bytes", f.done},
              {"total", f.total},
              {"percent", f.percent},
              {"bytes_per_second", static_cast<long long>(f.bytesPerSecond + 0.5)},
              {"seconds_left", static_cast<long long>(f.secondsLeft + 0.5)}});
  });
  CLI::App app{"tessera"};
  app.require_subcommand(1);
  for (size_t i = 0; i < kCommandCount; ++i) kCommands[i](app, ctx);
  std::vector<const char*> argv{"tessera"};
  for (const std::string& a : job.args) argv.push_back(a.c_str());
  SupplySecrets(&job.secrets);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    PrintJson(out, ErrorObject(job.command, "usage", e.what()));
    ctx.exitCode = exit_status::kUsage;
  }
  SupplySecrets(nullptr);
  if (ctx.lines) ctx.lines->Watch(nullptr);
  std::fflush(out);
  std::rewind(out);
  std::string answer;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) answer.append(buf, n);
  std::fclose(out);
  std::lock_guard<std::mutex> g(job.lock);
  job.answer = std::move(answer);
  job.exitStatus = ctx.exitCode;
}

}  // namespace tessera::cli::serve
