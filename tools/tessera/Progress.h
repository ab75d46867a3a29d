// Progress of a push or a pull, read from the library's own lines: the file
// size line before a pull, one line per packet, and the closing message.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tessera::cli {

struct LibraryEvent {
  enum Kind { kNone, kFileSize, kPacket, kDone };
  Kind kind = kNone;
  uint64_t value = 0;  // the file size, or the packet's number
  uint64_t count = 0;  // packets in all, for kPacket
};

// What one of the library's lines says about a transfer. Once per line of a
// transfer: no allocation, no formatted scan.
LibraryEvent ParseLibraryLine(std::string_view line);

// The library pauses this long after each packet of a pull.
constexpr std::chrono::milliseconds kPullPause{15};
constexpr uint32_t kPullPacketBytes = 44;
constexpr uint32_t kPushPacketBytes = 48;

// How long a pull of this many bytes takes at the camera's pace, as text.
std::string PullDuration(uint64_t bytes);

// The figures of the progress line: bytes done and in all, percent, rate
// and time left.
struct ProgressFigures {
  std::string what;  // "push" or "pull"
  uint64_t done = 0, total = 0;
  int percent = 0;
  double bytesPerSecond = 0, secondsLeft = 0;
};

// Shows the progress of one transfer at a time: on a terminal a bar redrawn
// at most every kRedraw, otherwise a line at each tenth.
class Progress {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();
  static constexpr std::chrono::milliseconds kRedraw{100};

  Progress(FILE* out, bool tty, bool quiet, Clock clock = &std::chrono::steady_clock::now)
      : m_out(out), m_tty(tty), m_quiet(quiet), m_clock(clock) {}
  void Begin(const std::string& what, uint64_t totalBytes, uint32_t bytesPerPacket);
  void Line(std::string_view line);
  void End();
  // Hands the figures to `watch` as they change (each percent, and at most
  // every kRedraw between), quiet or not; an empty function stops it.
  void Watch(std::function<void(const ProgressFigures&)> watch) { m_watch = std::move(watch); }

 private:
  void Show(bool force);
  ProgressFigures Measure(std::chrono::steady_clock::time_point now) const;

  FILE* m_out;
  bool m_tty, m_quiet;
  Clock m_clock;
  std::chrono::steady_clock::time_point m_lastDraw;
  std::string m_what;
  uint64_t m_total = 0, m_done = 0;
  uint32_t m_perPacket = 48;
  int m_lastShown = -1;
  std::chrono::steady_clock::time_point m_start;  // of the first packet, once it has come
  bool m_started = false;
  uint64_t m_startBytes = 0;
  std::function<void(const ProgressFigures&)> m_watch;
  int m_lastTold = -1;
  std::chrono::steady_clock::time_point m_lastTell;
};

}  // namespace tessera::cli
