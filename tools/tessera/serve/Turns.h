// The camera's turns: one thread runs the requests one at a time, in the
// order they came, each as the subcommand it names, through the same code
// as `tessera --json`. A request waiting for its turn is told so.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Context.h"

namespace tessera::cli::serve {

using Json = nlohmann::ordered_json;

struct Job {
  std::string command;            // the subcommand, as "passcode set"
  std::vector<std::string> args;  // its words after "tessera --json"
  std::deque<std::string> secrets;  // the pass codes its prompts are given
  std::function<void()> after;    // run once the job has ended or was dropped

  // What the job has to say, in order: {"event": "waiting" / "progress"}
  // objects, then the answer's lines.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Json> events;
  std::string answer;  // the JSON lines tessera --json prints, once done
  int exitStatus = 0;
  bool done = false;
  std::atomic<bool> abandoned{false};  // the client went: drop it if it has not started

  void Tell(Json event);
  // Waits for the next event, or the end; false when the job is done and
  // every event was taken.
  bool Next(Json* event, std::chrono::milliseconds wait);
  void WaitDone();
};

class Turns {
 public:
  // `outer`: the session's context (options, the library's lines).
  explicit Turns(Context& outer);
  ~Turns();
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // Queues the job; it is told at once when it has to wait.
  void Submit(const std::shared_ptr<Job>& job);

 private:
  void Run();
  void RunOne(Job& job);

  Context& m_outer;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Job>> m_queue;
  bool m_busy = false;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace tessera::cli::serve
