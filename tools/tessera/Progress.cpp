#include "Progress.h"

#include <algorithm>
#include <cstring>

namespace tessera::cli {

namespace {

// A decimal number as the library prints it with %d; a negative one wraps as
// an unsigned scan would read it. False when no digit follows.
bool TakeNumber(std::string_view& s, uint64_t* value) {
  bool negative = !s.empty() && s[0] == '-';
  size_t i = negative ? 1 : 0;
  uint64_t v = 0;
  const size_t first = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<uint64_t>(s[i++] - '0');
  // A lone minus sign ends here too, with s left as it was.
  if (i == first) return false;
  *value = negative ? 0 - v : v;
  s.remove_prefix(i);
  return true;
}

bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

LibraryEvent ParseLibraryLine(std::string_view line) {
  LibraryEvent e;
  std::string_view s = line;
  uint64_t a = 0, b = 0;
  if (TakePrefix(s, "DEBUG:CImageUpdate::GetFileXUInfo: filesize: ")) {
    if (TakeNumber(s, &a)) {
      e.kind = LibraryEvent::kFileSize;
      e.value = a;
    }
  } else if (TakePrefix(s, "DEBUG:CImageUpdate::SendPkt: senging pkt: ") ||
             TakePrefix(s, "DEBUG:CImageUpdate::GetPkt: getting pkt: ")) {
    if (TakeNumber(s, &a) && TakePrefix(s, " of ") && TakeNumber(s, &b)) {
      e.kind = LibraryEvent::kPacket;
      e.value = a;
      e.count = b;
    }
  } else if (line.find("Sent XU_OPCODE_IMGUPD_DONE") != std::string_view::npos) {
    e.kind = LibraryEvent::kDone;
  }
  return e;
}

std::string PullDuration(uint64_t bytes) {
  // Rounds up, so that a last partial packet counts as a full one.
  uint64_t packets = (bytes + kPullPacketBytes - 1) / kPullPacketBytes;
  uint64_t ms = packets * static_cast<uint64_t>(kPullPause.count());
  char buf[64];
  // The units coarsen with length: 90500 ms gives "1 min 30 s", the rest being cut, not rounded.
  if (ms < 1000)
    std::snprintf(buf, sizeof buf, "%llu ms", static_cast<unsigned long long>(ms));
  else if (ms < 60000)
    std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
  else if (ms < 3600000)
    std::snprintf(buf, sizeof buf, "%llu min %llu s", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms % 60000 / 1000));
  else
    std::snprintf(buf, sizeof buf, "%llu h %llu min", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms % 3600000 / 60000));
  return buf;
}

void Progress::Begin(const std::string& what, uint64_t totalBytes, uint32_t bytesPerPacket) {
  m_what = what;
  m_total = totalBytes;
  m_perPacket = bytesPerPacket;
  m_done = 0;
  m_lastShown = -1;
  m_lastTold = -1;
  m_start = m_clock();
  m_started = false;
  m_lastDraw = {};
}

void Progress::Line(std::string_view line) {
  LibraryEvent e = ParseLibraryLine(line);
  switch (e.kind) {
    case LibraryEvent::kFileSize:
      // A size past the range of %d is printed negative: 3000000000 arrives as -1294967296, wraps
      // in 64 bits and is 3000000000 again after this cast.
      m_total = static_cast<uint32_t>(e.value);
      if (!m_quiet && m_total)
        std::fprintf(m_out, "%s: %llu bytes; at the camera's pace (%d ms per %u bytes) about %s\n", m_what.c_str(),
                     static_cast<unsigned long long>(m_total), static_cast<int>(kPullPause.count()),
                     kPullPacketBytes, PullDuration(m_total).c_str());
      break;
    case LibraryEvent::kPacket:
      if (!m_started) {
        // The pace is timed from the first packet: connecting and the size
        // message before it are no part of it.
        m_started = true;
        m_start = m_clock();
        m_startBytes = std::min<uint64_t>(m_total, e.value * m_perPacket);
      }
      // The last packet may be partly filled, so packets times packet size can exceed the total
      // and is capped.
      m_done = std::min<uint64_t>(m_total, e.value * m_perPacket);
      Show(false);
      break;
    case LibraryEvent::kDone:
      m_done = m_total;
      Show(false);
      break;
    case LibraryEvent::kNone:
      break;
  }
}

void Progress::End() {
  if (m_what.empty()) return;
  if (m_total && m_done >= m_total) Show(true);
  if (m_tty && m_lastShown >= 0 && !m_quiet) std::fprintf(m_out, "\n");
  // An empty name makes Show and a second End do nothing until the next Begin.
  m_what.clear();
}

ProgressFigures Progress::Measure(std::chrono::steady_clock::time_point now) const {
  ProgressFigures f;
  f.what = m_what;
  f.done = m_done;
  f.total = m_total;
  f.percent = static_cast<int>(100 * m_done / m_total);
  double secs = std::chrono::duration<double>(now - m_start).count();
  f.bytesPerSecond = secs > 0 ? (m_done - m_startBytes) / secs : 0;
  // In a pull's first second too few packets have come to time; the
  // camera's pace, which the pull keeps closely, stands in for them.
  if (m_perPacket == kPullPacketBytes && secs < 1.0)
    f.bytesPerSecond = kPullPacketBytes * 1000.0 / static_cast<double>(kPullPause.count());
  f.secondsLeft = f.bytesPerSecond > 0 ? (m_total - m_done) / f.bytesPerSecond : 0;
  return f;
}

void Progress::Show(bool force) {
  if (m_what.empty() || m_total == 0) return;
  int percent = static_cast<int>(100 * m_done / m_total);
  if (m_watch && percent != m_lastTold) {
    auto now = m_clock();
    if (percent == 100 || m_lastTold < 0 || now - m_lastTell >= kRedraw) {
      m_lastTell = now;
      m_lastTold = percent;
      m_watch(Measure(now));
    }
  }
  if (m_quiet) return;
  auto now = m_clock();
  if (m_tty) {
    if (percent == m_lastShown || (!force && percent < 100 && m_lastShown >= 0 && now - m_lastDraw < kRedraw)) return;
  } else {
    if (!force && (percent / 10 == m_lastShown / 10)) return;
    if (force && percent == m_lastShown) return;
  }
  m_lastDraw = now;
  ProgressFigures f = Measure(now);
  double rate = f.bytesPerSecond, left = f.secondsLeft;
  if (m_tty) {
    int width = 30, filled = percent * width / 100;
    std::fprintf(m_out, "\r%s [%s%s] %llu/%llu bytes %3d%% %.0f B/s %.1fs left ", m_what.c_str(),
                 std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                 static_cast<unsigned long long>(m_done), static_cast<unsigned long long>(m_total), percent, rate,
                 left);
  } else {
    std::fprintf(m_out, "%s: %llu/%llu bytes (%d%%)\n", m_what.c_str(), static_cast<unsigned long long>(m_done),
                 static_cast<unsigned long long>(m_total), percent);
  }
  std::fflush(m_out);
  m_lastShown = percent;
}

}  // namespace tessera::cli
