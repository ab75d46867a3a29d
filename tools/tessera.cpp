// tessera: the command-line host of the camera back end. One subcommand per
// export, a demo, and the emulated camera for running without hardware.
#include <CLI/CLI.hpp>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CameraEmulator.h"
#include "TesseraBackEnd.h"
#include "posix/VirtualDevice.h"

namespace {

FILE* g_out = stdout;  // the real standard output; fd 1 carries the library's lines
bool g_verbose = false, g_json = false, g_tty = false;

// The cast makes a negative result print as its 32-bit pattern: -2147467259 gives 0x80004005. Two
// characters, eight digits and the terminator need 11 of the 16 bytes.
std::string Hex(int result) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(result));
  return buf;
}

// Exact codes come first, then the general tests by sign, so -100 and -1 must stay above r < 0.
// The three model results are the USB product number in decimal (0x6D12 is 27922) and must stay
// above the last line, which would report them as a camera status.
std::string Meaning(int r) {
  // Switches on the unsigned value because the case constants, such as 0x8007048F, do not fit in a
  // positive int.
  switch (static_cast<unsigned>(r)) {
    case 0x8007048F: return "no camera connected";
    case 0x80004005: return "the camera's reply did not match the request, or no such device";
    case 0x80070057: return "invalid argument (missing text, or pass code longer than 16 characters)";
    case 0x80070490: return "the camera's extension unit was not found";
    case 0x80070015: return "the device is not ready";
    case 0x80070002: return "file not found";
    case 0x80070003: return "folder not found";
    case 0x80070005: return "access denied";
    case 0x80070070: return "disk full";
    case 0x800700DF: return "file too large (4 GiB or more)";
    case 0x800703EE: return "the file is empty";
    case 0x8007001D: return "write fault";
    case 0x8007000E: return "out of memory";
  }
  if (r == -100) return "another call held the connection for 40 s, or releasing it failed";
  if (r == -1) return "the camera reported failure, or the connection was not available";
  if (r < 0) return "failure reported by the camera or the system";
  if (r == 27922) return "model A (product 6d12)";
  if (r == 27927) return "model B (product 6d17)";
  if (r == 27931) return "model C (product 6d1b)";
  return r == 0 ? "ok" : "ok (camera status " + std::to_string(r) + ")";
}

// Returns the text with its surrounding quotes. Control characters, newlines included, become
// spaces rather than escapes. The test below casts to unsigned char because UTF-8 bytes are
// negative where char is signed, and would otherwise be blanked too.
std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    // The comma keeps both appends under the if; a semicolon in its place would end the statement
    // and break the else chain.
    if (c == '"' || c == '\\') o += '\\', o += c;
    else if (static_cast<unsigned char>(c) < 0x20) o += ' ';
    else o += c;
  }
  return o + "\"";
}

// Reports one call and gives the exit status for it.
int Report(const std::string& command, int result,
           const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  if (g_json) {
    std::string o = "{\"command\":" + JsonString(command) + ",\"result\":" + std::to_string(result) +
                    ",\"hex\":\"" + Hex(result) + "\",\"meaning\":" + JsonString(Meaning(result));
    // Field values go in verbatim, so in JSON mode the caller must pass finished JSON: a number as
    // text, or a string already through JsonString.
    for (auto& f : fields) o += "," + JsonString(f.first) + ":" + f.second;
    std::fprintf(g_out, "%s}\n", o.c_str());
  } else {
    for (auto& f : fields) std::fprintf(g_out, "%s: %s\n", f.first.c_str(), f.second.c_str());
    std::fprintf(g_out, "%s: %d (%s: %s)\n", command.c_str(), result, Hex(result).c_str(), Meaning(result).c_str());
  }
  std::fflush(g_out);
  // Only negative results count as failure; a model number such as 27922 or a positive camera
  // status still exits with 0. Demo adds these return values up as its failure count.
  return result < 0 ? 1 : 0;
}

// Reads the library's lines from fd 1 and turns the per-packet lines into progress.
class LibraryLines {
 public:
  // Puts a pipe in place of fd 1 and keeps the old fd 1 as g_out for tessera's own output. If no
  // pipe can be made, m_read stays -1, g_out stays stdout and the library's lines appear
  // unfiltered.
  LibraryLines() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Must come before dup2, which closes the old fd 1 and would lose the real output.
    int saved = dup(1);
    g_out = fdopen(saved, "w");
    dup2(fds[1], 1);
    // Leaves fd 1 as the write end here. With this copy still open, restoring fd 1 would not end
    // the pipe and the destructor's join would wait forever.
    close(fds[1]);
    // Set before the thread starts, since Run reads from it at once.
    m_read = fds[0];
    m_thread = std::thread([this] { Run(); });
  }
  ~LibraryLines() {
    // Text still in stdio's buffer has to reach the pipe now; flushed after the switch below, it
    // would land on the real output as raw library lines.
    std::fflush(stdout);
    if (m_read < 0) return;
    // Fd 1 back on the real output closes the pipe's write end, which ends the reader.
    dup2(fileno(g_out), 1);
    // The reader first drains what is left in the pipe, so the read end may be closed only after
    // the join.
    m_thread.join();
    close(m_read);
  }
  // Starts progress for one transfer. A total of 0 means the size is not known yet: Show prints
  // nothing until a file size line supplies it. Takes the lock because the reader thread uses the
  // same fields.
  void Begin(const std::string& what, uint64_t totalBytes, uint32_t bytesPerPacket) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_what = what;
    m_total = totalBytes;
    m_perPacket = bytesPerPacket;
    m_done = 0;
    m_lastShown = -1;
    m_start = std::chrono::steady_clock::now();
  }
  void End() {
    std::fflush(stdout);
    // The reader runs on its own thread, so it gets a moment to work through the flushed lines.
    // The sleep comes before the lock because Line needs that lock to make progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_what.empty()) return;
    // Forces the closing figure only for a transfer that reached its total; one that stopped early
    // keeps the last percentage it showed.
    if (m_total && m_done >= m_total) Show(true);
    // The bar is redrawn in place with a carriage return, so the next report needs a fresh line.
    // Nothing is added if no bar was drawn.
    if (g_tty && m_lastShown >= 0) std::fprintf(g_out, "\n");
    // An empty name marks that no transfer is running, and Show ignores packet lines until the
    // next Begin.
    m_what.clear();
  }

 private:
  // Reader thread. A read can end in the middle of a line, so the partial text stays in line until
  // its newline arrives. The loop ends when the pipe's write end is closed or a read fails.
  void Run() {
    std::string line;
    char buf[4096];
    ssize_t n;
    while ((n = read(m_read, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        Line(line);
        line.clear();
      }
    }
    // The last output may lack a newline when the pipe closes.
    if (!line.empty()) Line(line);
  }
  void Line(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Goes to standard error, so --verbose does not mix with the reports or JSON objects on the
    // real output.
    if (g_verbose) std::fprintf(stderr, "  | %s\n", line.c_str());
    int i = 0, n = 0, size = 0;
    // These formats have to match the library's text letter for letter, "senging" included; a line
    // that does not match only leaves the progress unchanged. The size is read as an int and taken
    // back to unsigned, so -1294967296 counts as 3000000000 bytes.
    if (std::sscanf(line.c_str(), "DEBUG:CImageUpdate::GetFileXUInfo: filesize: %d", &size) == 1) {
      m_total = static_cast<uint32_t>(size);
    } else if (std::sscanf(line.c_str(), "DEBUG:CImageUpdate::SendPkt: senging pkt: %d of %d.", &i, &n) == 2 ||
               std::sscanf(line.c_str(), "DEBUG:CImageUpdate::GetPkt: getting pkt: %d of %d.", &i, &n) == 2) {
      // The last packet is often partly filled, hence the cap: for 100 bytes in packets of 48,
      // packet 3 would give 144 and is held at 100.
      m_done = std::min<uint64_t>(m_total, static_cast<uint64_t>(i) * m_perPacket);
      Show(false);
    } else if (line.find("Sent XU_OPCODE_IMGUPD_DONE") != std::string::npos) {
      m_done = m_total;
      Show(false);
    }
  }
  // The caller must hold m_lock; taking it here again would deadlock, as std::mutex is not
  // recursive. With force, the step filter for plain output is bypassed.
  void Show(bool force) {
    // Also guards the division by m_total below.
    if (m_what.empty() || m_total == 0) return;
    int percent = static_cast<int>(100 * m_done / m_total);
    // Without a terminal, one line per ten percent. The initial -1 divided by 10 is 0 in C++, so 0
    // to 9% print nothing and the first line comes at 10% or above.
    if (!g_tty && !force && (percent / 10 == m_lastShown / 10)) return;
    // Keeps End from repeating a 100% line that the reader has already printed.
    if (!g_tty && force && percent == m_lastShown) return;
    if (g_json) return;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The average since Begin, not the current speed; the time left is estimated from it.
    double rate = secs > 0 ? m_done / secs : 0;
    double left = rate > 0 ? (m_total - m_done) / rate : 0;
    if (g_tty) {
      // Integer steps: 49% fills 49 * 30 / 100 = 14 of the 30 cells.
      int width = 30, filled = percent * width / 100;
      std::fprintf(g_out, "\r%s [%s%s] %llu/%llu bytes %3d%% %.0f B/s %.1fs left ", m_what.c_str(),
                   std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                   static_cast<unsigned long long>(m_done), static_cast<unsigned long long>(m_total), percent,
                   rate, left);
    } else {
      std::fprintf(g_out, "%s: %llu/%llu bytes (%d%%)\n", m_what.c_str(),
                   static_cast<unsigned long long>(m_done), static_cast<unsigned long long>(m_total), percent);
    }
    std::fflush(g_out);
    m_lastShown = percent;
  }

  int m_read = -1;
  std::thread m_thread;
  // Guards the transfer fields below, which are shared by the calling thread (Begin, End) and the
  // reader (Line, Show).
  std::mutex m_lock;
  std::string m_what;
  uint64_t m_total = 0, m_done = 0;
  uint32_t m_perPacket = 48;
  int m_lastShown = -1;
  std::chrono::steady_clock::time_point m_start;
};

// Set by main while its LibraryLines exists. Push and Pull use it without a check, so they may run
// only in that time.
LibraryLines* g_lines = nullptr;

// Opening at the end makes the position the size. A file that cannot be opened gives 0, which
// Begin treats as unknown.
uint64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// Reads one line without showing it on a terminal; piped input is read without a prompt. The
// prompt goes to standard error to keep it out of the output. End of input yields an empty string.
std::string ReadSecret(const std::string& prompt) {
  std::string text;
  if (isatty(0)) {
    std::fprintf(stderr, "%s", prompt.c_str());
    termios old{}, quiet{};
    tcgetattr(0, &old);
    // Changes a copy, so that the terminal's exact former settings can be put back after the read.
    quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &quiet);
    std::getline(std::cin, text);
    tcsetattr(0, TCSANOW, &old);
    // With echo off, the user's Enter does not move the cursor either.
    std::fprintf(stderr, "\n");
  } else {
    std::getline(std::cin, text);
  }
  // Piped text with CRLF line ends would otherwise add a carriage return to the pass code.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

int Push(const std::string& file) {
  g_lines->Begin("push", FileSize(file), 48);
  int r = pushFile(file.c_str());
  g_lines->End();
  return r;
}

int Pull(const std::string& dest, int kind, const std::optional<std::string>& name) {
  // The size is known only once the transfer has begun, so the total starts at 0 and Line fills it
  // in. Pulled packets count 44 bytes each, against 48 in Push.
  g_lines->Begin("pull", 0, 44);
  // An absent name goes to the library as a null pointer, not as an empty string.
  int r = pullFile_opt(dest.c_str(), kind, name ? name->c_str() : nullptr);
  g_lines->End();
  return r;
}

int StatusOnce(const std::string& label) {
  int s = 0, p = 0, res = 0, m = 0;
  int r = GetDeviceStatus(&s, &p, &res, &m);
  return Report(label, r,
                {{"status", std::to_string(s)}, {"percent", std::to_string(p)}, {"result", std::to_string(res)},
                 {"model", std::to_string(m)}});
}

// Runs the steps in a fixed order, each relying on the ones before: the update and the pull use
// the pushed image, and the second verify uses the code just set. A failed step is counted and the
// tour goes on, so the temporary files are still removed at the end.
int Demo() {
  auto step = [](const char* title) {
    if (!g_json) std::fprintf(g_out, "\n== %s\n", title);
  };
  int failures = 0;
  step("which camera is attached");
  failures += Report("model", getDeviceType(), {});
  step("status");
  failures += StatusOnce("status");

  step("push an image");
  // The process number keeps the files of two demos running at once apart.
  std::string image = "/tmp/tessera-demo-image-" + std::to_string(getpid()) + ".bin";
  std::string back = image + ".back";
  std::vector<char> bytes(6000);
  // Gives 7, 138, 13 and so on, repeating only after 256 bytes, so neighbouring packets differ and
  // swapping them shows up in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Push reads it.
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  failures += Report("push " + image, Push(image));

  step("software update, with live progress");
  failures += Report("soft-update", StartSoftUpdate());
  for (int i = 0; i < 10; ++i) {
    int s = 0, p = 0, res = 0, m = 0;
    int r = GetDeviceStatus(&s, &p, &res, &m);
    if (!g_json) std::fprintf(g_out, "  update: state %d, %d%%\n", s, p);
    // Polls while the state is 1, at most ten times 150 ms apart; leaving the loop for any reason
    // does not count as a failure.
    if (r < 0 || s != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  step("pull the image back and compare");
  int r = Pull(back, TESSERA_PULL_KIND_ARB, std::string("image.bin"));
  failures += Report("pull image.bin", r);
  std::ifstream in(back, std::ios::binary);
  std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
  // A pull that wrote no file leaves got empty, so it counts as different here as well as through
  // its own result.
  bool same = got == bytes;
  if (!g_json) std::fprintf(g_out, "  pulled %zu bytes: %s\n", got.size(), same ? "identical" : "DIFFERENT");
  failures += same ? 0 : 1;

  step("pass code");
  failures += Report("passcode verify (factory setting)", VerifyPassword("0000"));
  failures += Report("passcode set", SetPassword("demo-2026"));
  failures += Report("passcode verify (new)", VerifyPassword("demo-2026"));
  if (!g_json) std::fprintf(g_out, "  a wrong pass code is refused:\n");
  // Not added to failures: a negative result is the expected outcome here.
  Report("passcode verify (wrong)", VerifyPassword("wrong"));

  step("time");
  failures += Report("time " + Now(), SetDeviceTime(Now().c_str()));
  step("system information");
  std::string info = back + ".txt";
  failures += Report("pull sysinfo", Pull(info, TESSERA_PULL_KIND_SYSINFO, std::nullopt));
  std::ifstream sys(info);
  std::string text((std::istreambuf_iterator<char>(sys)), {});
  if (!g_json) std::fprintf(g_out, "%s", text.c_str());
  std::remove(image.c_str());
  std::remove(back.c_str());
  std::remove(info.c_str());
  if (!g_json) std::fprintf(g_out, "\ndemo %s\n", failures ? "FAILED" : "complete");
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tessera: manage the panoramic conference camera through the back-end library"};
  app.require_subcommand(1);
  std::string emulate;
  std::string stateDir;
  auto* emulateOpt = app.add_option("--emulate", emulate, "run against the emulated camera of model A, B or C")
                         ->expected(0, 1)
                         ->default_str("A")
                         ->check(CLI::IsMember({"A", "B", "C"}));
  app.add_option("--emulator-state", stateDir, "folder where the emulated camera keeps its state")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--verbose", g_verbose, "show the library's own lines");
  app.add_flag("--json", g_json, "one machine-readable object per call");

  auto* model = app.add_subcommand("model", "which camera model is attached");
  auto* status = app.add_subcommand("status", "the camera's status");
  int watch = 0;
  status->add_option("--watch", watch, "repeat every N seconds")->check(CLI::PositiveNumber);
  int watchCount = 0;
  status->add_option("--count", watchCount, "with --watch: stop after this many");
  auto* push = app.add_subcommand("push", "push a file to the camera");
  std::string pushPath;
  push->add_option("FILE", pushPath)->required()->check(CLI::ExistingFile);
  auto* pull = app.add_subcommand("pull", "pull a file from the camera");
  std::string pullPath, kind = "file";
  std::optional<std::string> cameraFile;
  pull->add_option("DEST", pullPath)->required();
  pull->add_option("--kind", kind, "file, debug, sysinfo, arb, or a number");
  pull->add_option("--name", cameraFile, "the camera file, for --kind arb");
  auto* timeCmd = app.add_subcommand("time", "set the camera's clock (default: now)");
  std::optional<std::string> timeText;
  timeCmd->add_option("TEXT", timeText);
  auto* passcode = app.add_subcommand("passcode", "verify or set the pass code (read from a prompt or standard input)");
  std::string passAction;
  passcode->add_option("ACTION", passAction)->required()->check(CLI::IsMember({"verify", "set"}));
  auto* debugLogs = app.add_subcommand("debug-logs", "make the camera write its debug logs");
  auto* softUpdate = app.add_subcommand("soft-update", "start the software update with the pushed image");
  auto* toggleSsl = app.add_subcommand("toggle-ssl", "toggle SSL");
  auto* simStatus = app.add_subcommand("sim-status", "one record of backendsimfile.txt");
  auto* demo = app.add_subcommand("demo", "a short tour of every operation");

  // Returns from main on a parse error or --help, so nothing below runs without one valid
  // subcommand.
  CLI11_PARSE(app, argc, argv);

  std::unique_ptr<tessera::emulator::CameraEmulator> emulator;
  // Tests whether the option was given, not its text, because --emulate may stand without a
  // letter; text other than B or C then selects model A.
  if (emulateOpt->count() > 0) {
    tessera::emulator::Options options;
    options.model = emulate == "B" ? tessera::emulator::Model::B
                    : emulate == "C" ? tessera::emulator::Model::C
                                     : tessera::emulator::Model::A;
    options.stateDir = stateDir;
    // Comes before the emulated camera is plugged in and before the first library call, so that
    // the run does not go to attached hardware.
    tessera::platform::SetRealCamerasEnabled(false);
    emulator = std::make_unique<tessera::emulator::CameraEmulator>(options);
    emulator->Plug();
  } else if (*demo) {
    std::fprintf(stderr, "demo runs against the emulated camera: add --emulate\n");
    return 2;
  }

  // Has to be asked before LibraryLines takes over fd 1; afterwards fd 1 is a pipe and the bar
  // would never appear.
  g_tty = isatty(1) && !g_json;
  // Declared after emulator and so destroyed before it: fd 1 is restored while the emulated camera
  // still exists.
  LibraryLines lines;
  g_lines = &lines;
  int exitCode = 0;

  if (*model) {
    exitCode = Report("model", getDeviceType());
  } else if (*status) {
    for (int n = 0;; ++n) {
      exitCode = StatusOnce("status");
      // Without --watch the first round is the last. With --count 3 the loop stops at n = 2,
      // without a final sleep; a count of 0 goes on until interrupted. The exit status is that of
      // the latest round.
      if (!watch || (watchCount && n + 1 >= watchCount)) break;
      std::this_thread::sleep_for(std::chrono::seconds(watch));
    }
  } else if (*push) {
    exitCode = Report("push", Push(pushPath));
  } else if (*pull) {
    int k;
    if (kind == "file") k = TESSERA_PULL_KIND_FILE;
    else if (kind == "debug") k = TESSERA_PULL_KIND_DEBUG;
    else if (kind == "sysinfo") k = TESSERA_PULL_KIND_SYSINFO;
    else if (kind == "arb") k = TESSERA_PULL_KIND_ARB;
    else {
      try {
        k = std::stoi(kind);
      } catch (...) {
        std::fprintf(stderr, "--kind: file, debug, sysinfo, arb or a number\n");
        // Status 2 marks wrong usage, as distinct from 1 for a failed call and 3 for protocol
        // violations alone.
        return 2;
      }
    }
    // Checked on the number, so the numeric form of this kind needs --name too.
    if (k == TESSERA_PULL_KIND_ARB && !cameraFile) {
      std::fprintf(stderr, "--kind arb needs --name\n");
      return 2;
    }
    exitCode = Report("pull", Pull(pullPath, k, cameraFile));
  } else if (*timeCmd) {
    std::string text = timeText ? *timeText : Now();
    // Report inserts field values as they are, so the text is quoted for JSON only.
    exitCode = Report("time", SetDeviceTime(text.c_str()), {{"time", g_json ? JsonString(text) : text}});
  } else if (*passcode) {
    std::string code = ReadSecret(passAction == "verify" ? "pass code: " : "new pass code: ");
    int r = passAction == "verify" ? VerifyPassword(code.c_str()) : SetPassword(code.c_str());
    std::fill(code.begin(), code.end(), '\0');
    exitCode = Report("passcode " + passAction, r);
  } else if (*debugLogs) {
    exitCode = Report("debug-logs", WriteDebugLogs());
  } else if (*softUpdate) {
    exitCode = Report("soft-update", StartSoftUpdate());
  } else if (*toggleSsl) {
    exitCode = Report("toggle-ssl", ToggleSSL());
  } else if (*simStatus) {
    int s = 0, p = 0, res = 0, m = 0;
    int r = GetDeviceStatus_sim(&s, &p, &res, &m);
    exitCode = Report("sim-status", r,
                      {{"status", std::to_string(s)}, {"percent", std::to_string(p)},
                       {"result", std::to_string(res)}, {"model", std::to_string(m)}});
  } else if (*demo) {
    exitCode = Demo();
  }
  if (emulator) {
    auto violations = emulator->Violations();
    for (auto& v : violations) std::fprintf(stderr, "emulator: protocol violation: %s\n", v.c_str());
    // A failure of the command itself keeps its own status; 3 appears only if the command
    // succeeded.
    if (!violations.empty()) exitCode = exitCode ? exitCode : 3;
  }
  g_lines = nullptr;
  return exitCode;
}
