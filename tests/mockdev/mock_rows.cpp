// The kernel leg's rows, through the mocked kernel: this program owns a
// MockedKernel and runs the row script as its child (which, like every child
// of a umockdev-wrapped process, sees the testbed through UMOCKDEV_DIR and the
// preload). The script's door (door-mock.sh) asks for cameras to be plugged
// and unplugged over the socket on its descriptor 3; each answer comes once
// the testbed holds the change. The rows' output is passed through; the
// status is 1 when a row failed or the script stopped before its end.
//
// Usage, under umockdev-wrapper: tessera_mock_rows ROWS DOOR TESSERA
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mockdev/MockedKernel.h"

using mockdev::CameraLayout;
using mockdev::MockedKernel;
using tessera::emulator::Model;

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Number(const std::string& s, int* n) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) return false;
  *n = std::stoi(s);
  return true;
}

bool Pair(const std::string& s, int* a, int* b) {
  size_t colon = s.find(':');
  return colon != std::string::npos && Number(s.substr(0, colon), a) && Number(s.substr(colon + 1), b);
}

// The camera options the rows give tessera-camera --usbip, as the mock's
// layout. Empty when understood; otherwise what was not.
std::string Configure(const std::vector<std::string>& args, size_t from, CameraLayout* c) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--trace") continue;  // the mock counts the opens without it
    if (i + 1 >= args.size()) return a + " needs a value";
    const std::string& v = args[++i];
    int n = 0, m = 0;
    if (a == "--control-length" && Number(v, &n)) {
      c->controlLength = n;
    } else if (a == "--stall") {
      std::istringstream parts(v);
      for (std::string part; std::getline(parts, part, ',');) {
        if (!Pair(part, &n, &m) || n < 1 || m > 255) return "--stall " + v;
        c->stalls.push_back({n, m});
      }
    } else if (a == "--stall-setup" && Number(v, &n) && n <= 255) {
      c->setupStallCode = n;
    } else if (a == "--silent" && Pair(v, &n, &m) && n >= 1) {
      c->silentAt = n;
      c->silentMs = static_cast<unsigned>(m);
    } else if (a == "--detach-after" && Number(v, &n) && n >= 1) {
      c->detachAfter = n;
    } else if (a == "--vanish-at-setup" && Number(v, &n) && n >= 1 && n <= 16) {
      c->goneAtSetupOf = n;
    } else if (a == "--faults") {  // the camera's own faults, as the other doors take them
      std::string error;
      if (!tessera::emulator::ParseFaults(v, &c->emulator.faults, &error)) return "--faults " + error;
    } else if (a == "--latency" && Number(v, &n)) {
      c->emulator.latencyMs = static_cast<unsigned>(n);
    } else if (a == "--unplug-at" && Number(v, &n)) {
      c->emulator.unplugAt = n;
    } else {
      return a + " " + v;
    }
  }
  return {};
}

class Door {
 public:
  explicit Door(std::string scratch) : m_scratch(std::move(scratch)) {}

  // One request from the script; the answer is one line.
  std::string Answer(const std::string& line) {
    std::vector<std::string> w = Words(line);
    if (w.empty()) return "error empty request";
    const std::string& verb = w[0];
    if (verb == "nodes") {
      size_t n = 0;
      for (auto& [port, cam] : m_present) n += cam->nodes.size();
      return "ok " + std::to_string(n);
    }
    if (w.size() < 2) return "error " + verb + " needs a port";
    const std::string& port = w[1];
    if (verb == "plug") return Plug(w);
    auto it = m_present.find(port);
    auto known = m_all.find(port);
    if (verb == "opens" || verb == "opens-reset" || verb == "violations") {
      if (known == m_all.end()) return "error no camera was plugged on " + port;
      MockedKernel::Camera& cam = *known->second;
      if (verb == "opens-reset") {
        cam.captureOpens = 0;
        return "ok";
      }
      if (verb == "opens") return "ok " + std::to_string(cam.captureOpens.load());
      std::string all;
      for (const std::string& v : cam.emulator->Violations()) all += (all.empty() ? "" : "; ") + v;
      return "ok " + all;
    }
    if (it == m_present.end()) return "error no camera on " + port;
    MockedKernel::Camera& cam = *it->second;
    if (verb == "unplug" || verb == "stop") {
      // Detached, or its server stopped: either way the host sees an unplug.
      cam.gone = true;
      m_kernel.Remove(cam);
      m_present.erase(it);
      return "ok";
    }
    if (verb == "await-gone") {
      // The camera leaves by itself (a detach fault): once the driver has met
      // the gone device, it removes the nodes.
      for (int i = 0; i < 150 && !cam.gone && !cam.detached; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!cam.gone && !cam.detached) return "error the camera on " + port + " is still there";
      cam.gone = true;
      m_kernel.Remove(cam);
      m_present.erase(it);
      return "ok";
    }
    return "error unknown request " + verb;
  }

  std::string Root() const { return m_kernel.Root(); }

 private:
  // plug PORT MODEL STATE [options]
  std::string Plug(const std::vector<std::string>& w) {
    if (w.size() < 4) return "error plug PORT MODEL STATE [options]";
    if (m_present.count(w[1])) return "error a camera is already on " + w[1];
    CameraLayout layout;
    if (!tessera::emulator::ParseModel(w[2], &layout.emulator.model)) return "error no model " + w[2];
    layout.pid = tessera::emulator::ModelProductId(layout.emulator.model);
    layout.emulator.stateDir = w[3];
    layout.nodeMode = 0600;  // what devtmpfs gives a node without the udev rule
    std::string bad = Configure(w, 4, &layout);
    if (!bad.empty()) return "error the mock cannot take " + bad;
    MockedKernel::Camera& cam = m_kernel.Add(layout);
    m_present[w[1]] = &cam;
    m_all[w[1]] = &cam;
    return "ok";
  }

  std::string m_scratch;
  MockedKernel m_kernel;
  std::map<std::string, MockedKernel::Camera*> m_present;  // by port
  std::map<std::string, MockedKernel::Camera*> m_all;      // the last camera plugged on each port
};

// Reads one line from fd into *line (without its newline); false at the end.
bool ReadLine(int fd, std::string* pending, std::string* line) {
  for (;;) {
    size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROWS DOOR TESSERA (under umockdev-wrapper)\n", argv[0]);
    return 2;
  }
  if (!std::getenv("LD_PRELOAD") || !std::strstr(std::getenv("LD_PRELOAD"), "umockdev")) {
    std::fprintf(stderr, "%s: run me under umockdev-wrapper\n", argv[0]);
    return 2;
  }
  char scratchTemplate[] = "/tmp/tessera-mock-rows.XXXXXX";
  if (!mkdtemp(scratchTemplate)) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string scratch = scratchTemplate;
  chmod(scratch.c_str(), 0755);  // the unprivileged user's rows write nothing here, but read through it
  // The camera lock of the script's tessera runs, open to the unprivileged user's too.
  const std::string lock = scratch + "/camera.lock";
  int lockFd = open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  if (lockFd >= 0) {
    fchmod(lockFd, 0666);
    close(lockFd);
  }
  Door door(scratch);
  // Another user reads sysfs through the testbed (its nodes keep their own modes).
  chmod(door.Root().c_str(), 0755);

  int control[2], output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    std::perror("socketpair");
    return 2;
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(control[1], 3);
    dup2(output[1], 1);
    setenv("ROWS_DOOR", argv[2], 1);
    setenv("ROWS_TESSERA", argv[3], 1);
    setenv("ROWS_BASE", scratch.c_str(), 1);
    // The mock's cameras are its own: tessera runs of other tests on this
    // machine must not make these wait (nor these them).
    setenv("TESSERA_CAMERA_LOCK", lock.c_str(), 1);
    execl("/bin/bash", "bash", argv[1], static_cast<char*>(nullptr));
    std::perror("exec bash");
    _exit(127);
  }
  close(control[1]);
  close(output[1]);

  int passed = 0, failed = 0, unexpressed = 0;
  bool ended = false;
  std::string commands, rows, line;
  pollfd fds[2] = {{control[0], POLLIN, 0}, {output[0], POLLIN, 0}};
  while (fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      if (ReadLine(control[0], &commands, &line)) {
        std::string reply = door.Answer(line) + "\n";
        if (write(control[0], reply.data(), reply.size()) < 0) std::perror("door");
      } else {
        fds[0].fd = -1;
      }
    }
    if (fds[1].revents) {
      char buf[4096];
      ssize_t n = read(output[0], buf, sizeof buf);
      if (n <= 0) {
        fds[1].fd = -1;
        continue;
      }
      rows.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = rows.find('\n')) != std::string::npos; rows.erase(0, nl + 1)) {
        std::string l = rows.substr(0, nl);
        std::printf("%s\n", l.c_str());
        std::fflush(stdout);
        if (l.rfind("ROW ", 0) != 0) {
          ended = ended || l == "ROWS END";
          continue;
        }
        if (l.size() > 5 && l.compare(l.size() - 5, 5, " PASS") == 0) ++passed;
        else if (l.find(" UNEXPRESSED: ") != std::string::npos) ++unexpressed;
        else ++failed;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string cleanup = "rm -rf '" + scratch + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
  std::printf("mocked kernel: %d rows passed, %d failed, %d not expressible in the mock\n", passed, failed,
              unexpressed);
  if (!ended) std::printf("mocked kernel: the row script stopped before its end (status %d)\n", status);
  return failed == 0 && passed > 0 && ended ? 0 : 1;
}
