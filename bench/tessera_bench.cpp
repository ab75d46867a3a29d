// What a push or pull packet costs by the wall clock, next to the floors no
// implementation can go below; the pull with its real pauses; and what
// discovery, connect and release cost per call with 1 and with 8 cameras.
//
// Floors, per packet, against the same camera and with no library between:
//   raw       the two endpoint calls (set, get) alone;
//   seam      the same two requests through the port's control transfer
//             (platform/Port.h) of a connected channel;
//   mandated  raw, plus what the protocol asks of every packet: the
//             zero-length yield between set and get, the packet line on the
//             same standard output, and the packet's bytes: for the push
//             read from the same file in the same 64 KiB windows (pread),
//             for the pull appended to the local file with one write each,
//             as the library writes (a buffered variant is shown beside);
//   mandated, through the port's calls: the same loop with the port's
//             transfer, pause, window read and write in place of the
//             endpoint, sched_yield, pread and write, which parts the
//             layer's cost from the library's own.
// Then what a push costs in memory, by the peak resident size of a fresh
// process pushing 1 MiB and a large file, through the library and through
// `tessera --emulate`, and how long the first packet waits for either size.
// The library's cost per packet is the difference of two calls of different
// lengths divided by the difference of their packets, so that connect, the
// information and done messages and the file's opening do not count in it.
#include "Allocations.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Samples.h"
#include "TesseraBackEnd.h"
#include "camera/ByteOrder.h"
#include "camera/Catalogue.h"
#include "camera/DevicePath.h"
#include "camera/KsRecords.h"
#include "camera/XuMessage.h"
#include "device/XuChannel.h"
#include "platform/linux/Devices.h"
#include "platform/linux/testing/Testing.h"

namespace {

using bench::Now;
using bench::Samples;
using bench::Timed;
using bench::Us;
using tessera::platform::ICameraEndpoint;

// Keeps the compiler from seeing through a pointer (no devirtualised call;
// GCC's guess at the type behind it is turned off in bench/CMakeLists.txt).
template <typename T>
T* Opaque(T* p) {
  asm volatile("" : "+r"(p));
  return p;
}

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Answers every request at once: pushes are accepted, pulls are served
// `size` bytes in packets of 44.
class LeanCamera final : public ICameraEndpoint {
 public:
  void Serve(uint32_t size) {
    m_size = size;
    m_sent = 0;
  }
  // The next push's first data packet: its arrival time is kept, and it is
  // refused, which ends that push there.
  void StopAtFirstData() {
    m_stopAtData = true;
    m_firstData = 0;
  }
  double FirstData() const { return m_firstData; }
  HRESULT Transfer(ULONG selector, bool isSet, ULONG, BYTE* b, ULONG len, ULONG* returned) override {
    *returned = len;
    if (isSet) {
      m_opcode = b[1];
      if (m_stopAtData && m_opcode == 6) {
        m_firstData = Now();
        m_stopAtData = false;
        return E_FAIL;
      }
      return S_OK;
    }
    if (selector == 1) std::memset(b, 0, len);
    b[1] = m_opcode;
    std::memset(b + 4, 0, 4);
    if (m_opcode == 8) {
      WriteLe32(b + 12, m_size);
      m_sent = 0;
    } else if (m_opcode == 9) {
      uint32_t n = m_size - m_sent > 44 ? 44 : m_size - m_sent;
      b[0] = static_cast<BYTE>(n);
      m_sent += n;
    }
    return S_OK;
  }
  HRESULT Notification(bool, HANDLE) override { return S_OK; }

 private:
  BYTE m_opcode = 0;
  uint32_t m_size = 0;
  uint32_t m_sent = 0;
  bool m_stopAtData = false;
  double m_firstData = 0;
};

// A file read in windows of 64 KiB into one buffer, as the Linux layer's
// view reads it.
class FileWindows {
 public:
  static constexpr size_t kWindow = 64 * 1024;
  bool Open(const std::string& path) {
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    m_start = m_length = 0;
    m_buffer.resize(kWindow);
    return m_fd >= 0;
  }
  void Close() { close(m_fd); }
  bool Take(uint32_t offset, BYTE* out, uint32_t n) {
    while (n > 0) {
      if (offset < m_start || offset >= m_start + m_length) {
        ssize_t got = pread(m_fd, m_buffer.data(), kWindow, offset);
        if (got <= 0) return false;
        m_start = offset;
        m_length = static_cast<size_t>(got);
      }
      const size_t at = offset - m_start;
      const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, m_length - at));
      std::memcpy(out, m_buffer.data() + at, k);
      out += k;
      offset += k;
      n -= k;
    }
    return true;
  }

 private:
  int m_fd = -1;
  size_t m_start = 0, m_length = 0;
  std::vector<BYTE> m_buffer;
};

const std::u16string kCameraName =
    UsbVideoDevicePath(tessera::camera::HexId(tessera::camera::kModelA.vendorId),
                       tessera::camera::HexId(tessera::camera::kModelA.productId),
                       tessera::camera::kModelA.controlInterface, "1");

int RegisterCamera(std::shared_ptr<ICameraEndpoint> endpoint, const std::u16string& name) {
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = name;
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = std::move(endpoint);
  return tessera::platform::RegisterVirtualDevice(std::move(info));
}

// The table's rows, their names in 58 columns.
void Header(FILE* out, const char* title, const char* against) {
  std::fprintf(out, "%s\n", title);
  bench::ColumnHeads(out, 58, against);
}
void Row(FILE* out, const char* name, const Samples& s, const Samples* floor) { bench::Row(out, 58, name, s, floor); }

struct PushRows {
  Samples lib, raw, seam, mandated, platform, memory, callLarge, view;
  double allocsPerPacket = 0;
  double mib = 0;  // the larger call's file
};

// The shorter call of each round runs this often; its median is subtracted,
// so that the spread of its 1 ms wait does not land on the packets.
constexpr int kShortCalls = 5;

struct Options {
  int rounds = 15;
  uint32_t packets = 20000;      // the difference in packets of the two calls
  // Packets of the shorter call: long enough that what follows connect's
  // 1 ms wait (a processor and caches gone cold while it slept) falls on
  // both calls alike, and only packets make their difference.
  uint32_t basePackets = 20000;
  uint32_t pausePackets = 64;    // about one second at 15 ms a packet
  int callIterations = 300;      // per-call figures (connect waits 1 ms each)
  uint32_t memoryMiB = 100;      // the large push of the memory and first-packet rows
  int memoryRounds = 3;
  std::string dir = "/tmp";
  std::string tessera;           // the tessera program; empty: next to this one
  bool pushOnly = false;         // the push rows alone, for a profile of the push
};

class Bench {
 public:
  explicit Bench(const Options& o) : m_o(o) {
    std::string stem = m_o.dir + "/tessera-bench-" + std::to_string(getpid());
    m_pushSmall = stem + "-push-small";
    m_pushLarge = stem + "-push-large";
    m_pullLocal = stem + "-pull";
    m_floorLocal = stem + "-pull-floor";
    m_memSmall = stem + "-mem-small";
    m_memLarge = stem + "-mem-large";
    m_firstSmall = stem + "-first-small";
    tessera::platform::SetRealCamerasEnabled(false);
    tessera::platform::SetRealSleep(false);
    m_camera = std::make_shared<LeanCamera>();
    m_cameraId = RegisterCamera(m_camera, kCameraName);
    m_endpoint = Opaque(static_cast<ICameraEndpoint*>(m_camera.get()));
  }
  ~Bench() {
    for (const std::string& f : {m_pushSmall, m_pushLarge, m_pullLocal, m_floorLocal, m_memSmall, m_memLarge,
                                 m_firstSmall}) {
      std::remove(f.c_str());
    }
  }

  void Run(FILE* out);

 private:
  // ---- floors -------------------------------------------------------------------
  __attribute__((noinline)) bool RawFloor(BYTE opcode, ULONG selector, uint32_t n) {
    BYTE msg[XU_MESSAGE_SIZE] = {};
    ULONG r;
    for (uint32_t i = 0; i < n; ++i) {
      msg[1] = opcode;
      if (FAILED(m_endpoint->Transfer(selector, true, 0, msg, XU_MESSAGE_SIZE, &r))) return false;
      if (FAILED(m_endpoint->Transfer(selector, false, 0, msg, XU_MESSAGE_SIZE, &r))) return false;
    }
    return msg[1] == opcode;
  }

  __attribute__((noinline)) bool SeamFloor(tessera::port::CNodeControl& control, BYTE opcode, ULONG selector,
                                           uint32_t n) {
    BYTE msg[XU_MESSAGE_SIZE] = {};
    for (uint32_t i = 0; i < n; ++i) {
      msg[1] = opcode;
      if (FAILED(control.Transfer(selector, true, msg, XU_MESSAGE_SIZE))) return false;
      if (FAILED(control.Transfer(selector, false, msg, XU_MESSAGE_SIZE))) return false;
    }
    return msg[1] == opcode;
  }

  // How a floor loop reaches the camera, yields and appends to a file: with
  // nothing between (Direct), or through the platform layer's calls as the
  // library makes them (Platform: the port's transfer, pause, read and write).
  // `buffered`: the pull's bytes gathered in 64 KiB and written once it is
  // full, which nothing in the protocol forbids; the library writes each
  // packet as it comes, so that a pull cut short leaves every byte it got.
  struct Direct {
    explicit Direct(ICameraEndpoint* e, bool b = false) : endpoint(e), buffered(b) {}
    ICameraEndpoint* endpoint;
    bool buffered = false;
    int fd = -1;
    FileWindows source;
    std::vector<BYTE> pending;
    HRESULT Request(ULONG selector, bool isSet, BYTE* msg) {
      ULONG r;
      return endpoint->Transfer(selector, isSet, 0, msg, XU_MESSAGE_SIZE, &r);
    }
    void Yield() { sched_yield(); }
    bool OpenSource(const std::string& path) { return source.Open(path); }
    bool Take(uint32_t offset, BYTE* out, uint32_t n) { return source.Take(offset, out, n); }
    void CloseSource() { source.Close(); }
    bool Open(const std::string& path) {
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      pending.clear();
      pending.reserve(FileWindows::kWindow);
      return fd >= 0;
    }
    bool Flush() {
      bool ok = pending.empty() || write(fd, pending.data(), pending.size()) == static_cast<ssize_t>(pending.size());
      pending.clear();
      return ok;
    }
    bool Append(const BYTE* p, DWORD n) {
      if (!buffered) return write(fd, p, n) == static_cast<ssize_t>(n);
      if (pending.size() + n > FileWindows::kWindow && !Flush()) return false;
      pending.insert(pending.end(), p, p + n);
      return true;
    }
    bool Close() {
      bool ok = !buffered || Flush();
      close(fd);
      return ok;
    }
  };
  // The push's bytes already in memory: what the floor was before it read the file.
  struct FromMemory : Direct {
    FromMemory(ICameraEndpoint* e, const BYTE* d) : Direct(e), data(d) {}
    const BYTE* data = nullptr;
    bool OpenSource(const std::string&) { return true; }
    bool Take(uint32_t offset, BYTE* out, uint32_t n) {
      std::memcpy(out, data + offset, n);
      return true;
    }
    void CloseSource() {}
  };
  struct Platform {
    explicit Platform(tessera::port::CNodeControl& c) : control(c) {}
    tessera::port::CNodeControl& control;
    HRESULT Request(ULONG selector, bool isSet, BYTE* msg) { return control.Transfer(selector, isSet, msg, XU_MESSAGE_SIZE); }
    void Yield() { tessera::port::Pause(0); }
    tessera::port::CLocalFile source;
    bool OpenSource(const std::string& path) {
      std::u16string wide(path.begin(), path.end());
      DWORD high = 0;
      if (!source.OpenForReading(reinterpret_cast<const WCHAR*>(wide.c_str()))) return false;
      const DWORD size = source.Size(&high);
      return source.MapForReading() && source.OpenWindows(size);
    }
    bool Take(uint32_t offset, BYTE* out, uint32_t n) { return source.Read(offset, out, n); }
    void CloseSource() { source.Close(); }
    tessera::port::CLocalFile destination;
    bool Open(const std::string& path) {
      std::u16string wide(path.begin(), path.end());
      return destination.CreateForWriting(reinterpret_cast<const WCHAR*>(wide.c_str()));
    }
    bool Append(const BYTE* p, DWORD n) {
      DWORD written = 0;
      return destination.Write(p, n, &written) && written == n;
    }
    bool Close() {
      destination.Close();
      return true;
    }
  };

  // `firstLine`: the packet lines are numbered from there, of firstLine +
  // the packets, as the library numbers those of the packets its figure
  // counts (the long call's last ones), so that both print the same bytes.
  template <typename Ops>
  __attribute__((noinline)) bool PushFloor(Ops& ops, const std::string& path, uint32_t size, uint32_t firstLine) {
    if (!ops.OpenSource(path)) return false;
    const uint32_t total = (size + 47) / 48;
    uint32_t sent = 0;
    bool ok = true;
    for (uint32_t i = 0; i < total && ok; ++i) {
      BYTE msg[XU_MESSAGE_SIZE];
      std::memset(msg, 0, sizeof msg);
      msg[1] = 6;
      msg[3] = static_cast<BYTE>(i);
      printf("DEBUG:%s: senging pkt: %d of %d.\n", "CImageUpdate::SendPkt", static_cast<int>(firstLine + i),
             static_cast<int>(firstLine + total));
      const uint32_t left = size - sent, count = left > 48 ? 48 : left;
      msg[0] = static_cast<BYTE>(count);
      msg[2] = left > 48 ? 0 : 1;
      if (!ops.Take(sent, msg + 4, count)) ok = false;
      sent += count;
      ok = ok && SUCCEEDED(ops.Request(7, true, msg));
      ops.Yield();
      ok = ok && SUCCEEDED(ops.Request(7, false, msg)) && msg[1] == 6;
    }
    ops.CloseSource();
    return ok;
  }

  // `pauseMs` 0: the pull's pauses are left out, as in the library's timed runs.
  template <typename Ops>
  __attribute__((noinline)) bool PullFloor(Ops& ops, uint32_t total, unsigned pauseMs, uint32_t firstLine) {
    if (!ops.Open(m_floorLocal)) return false;
    m_camera->Serve(total * 44);
    bool ok = true;
    for (uint32_t i = 0; i < total && ok; ++i) {
      if (pauseMs) {
        timespec ts{0, static_cast<long>(pauseMs) * 1000000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
      }
      BYTE msg[XU_MESSAGE_SIZE];
      std::memset(msg, 0, sizeof msg);
      msg[1] = 9;
      msg[3] = static_cast<BYTE>(i);
      printf("DEBUG:%s: getting pkt: %d of %d.\n", "CImageUpdate::GetPkt", static_cast<int>(firstLine + i),
             static_cast<int>(firstLine + total));
      ok = SUCCEEDED(ops.Request(10, true, msg));
      ops.Yield();
      ok = ok && SUCCEEDED(ops.Request(10, false, msg)) && msg[1] == 9 && msg[0] <= 44;
      ok = ok && ops.Append(msg + 8, msg[0]);
    }
    return ops.Close() && ok;
  }

  // What the push's view of its file costs: open, map, release, as the
  // transfer object does (the port reads the first window of the file when it opens the windows).
  static bool MapAndRelease(const std::string& path) {
    std::u16string wide(path.begin(), path.end());
    tessera::port::CLocalFile file;
    DWORD high = 0;
    if (!file.OpenForReading(reinterpret_cast<const WCHAR*>(wide.c_str()))) return false;
    const DWORD size = file.Size(&high);
    return file.MapForReading() && file.OpenWindows(size);
  }

  // ---- memory and the first packet ------------------------------------------------
  // The peak resident size, in KiB, of a child that runs `work` once: the
  // child starts as a copy of this process, so two sizes compare.
  template <typename F>
  static long PeakKiBOfChild(F&& work) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
  }
  // The same for a program run with `args`, its output thrown away.
  static long PeakKiBOfProgram(const std::vector<std::string>& args) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
  }
  std::string TesseraProgram() const {
    if (!m_o.tessera.empty()) return m_o.tessera;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.find_last_of('/'));  // build/linux/bench
    return path.substr(0, path.find_last_of('/')) + "/tools/tessera";
  }
  // From the call to the camera's first data packet, in seconds.
  double FirstPacket(const std::string& path) {
    m_camera->StopAtFirstData();
    double t0 = Now();
    pushFile(path.c_str());
    return m_camera->FirstData() > 0 ? m_camera->FirstData() - t0 : -1;
  }

  // The load line and the push's table.
  void PrintPush(FILE* out, const PushRows& push, const double (&loadStart)[3]) const {
    double loadEnd[3] = {0, 0, 0};
    getloadavg(loadEnd, 3);
    std::fprintf(out,
                 "tessera_bench: %d rounds on %ld processors, load average %.2f %.2f %.2f at the start and %.2f %.2f %.2f at the end;\n"
                 "per-packet figures in microseconds by the wall clock, from calls of %u and %u packets (the difference,\n"
                 "divided by %u)\n\n",
                 m_o.rounds, sysconf(_SC_NPROCESSORS_ONLN), loadStart[0], loadStart[1], loadStart[2], loadEnd[0],
                 loadEnd[1], loadEnd[2], m_o.basePackets, m_o.basePackets + m_o.packets, m_o.packets);
    Header(out, "push, 48 bytes a packet", "mandated");
    Row(out, "raw floor: set + get at the endpoint", push.raw, nullptr);
    Row(out, "seam: set + get through the port's transfer", push.seam, nullptr);
    Row(out, "mandated floor: + yield, line, file read in 64 KiB windows", push.mandated, nullptr);
    Row(out, "  the same with the bytes already in memory (no file read)", push.memory, &push.mandated);
    Row(out, "mandated, through the port's calls (windows, transfer)", push.platform, &push.mandated);
    Row(out, "pushFile, per packet", push.lib, &push.mandated);
    std::fprintf(out, "  allocations per packet: %.3f\n", push.allocsPerPacket);
    std::fprintf(out, "  opening and mapping the file, and its first window: %.3f per packet (median; the size's share)\n",
                 Us(push.view.Median()));
    std::fprintf(out, "  one pushFile of %.2f MiB: %.2f ms, %.1f MiB/s by the wall clock (median)\n\n",
                 push.mib, push.callLarge.Median() * 1e3, push.mib / push.callLarge.Median());
  }

  // ---- the library ----------------------------------------------------------------
  static bool WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

  struct CallCost {
    double wallUs = 0, cpuUs = 0, allocs = 0;
  };
  struct CallCosts {
    CallCost discovery, connect, release, getDeviceType, getDeviceStatus;
  };
  CallCosts MeasureCalls();

  // The rows of the table, a concern each: measured in turn by Run, then printed.
  struct PullRows {
    Samples lib, raw, seam, mandated, platform, buffered;
    double allocsPerPacket = 0;
  };
  struct PausedPull {
    double lib = 0, floor = 0;  // seconds for the pull of pausePackets packets
  };
  struct MemoryRows {
    Samples libSmall, libLarge, cliSmall, cliLarge, firstSmall, firstLarge;
    std::string tessera;  // the program measured, when it is there
    bool haveTessera = false;
  };
  PushRows MeasurePush(tessera::port::CNodeControl& control, const std::vector<BYTE>& large);
  PullRows MeasurePull(tessera::port::CNodeControl& control);
  PausedPull MeasurePausedPull();
  MemoryRows MeasureMemory(const std::vector<BYTE>& large);
  void MeasureCallsOneAndEight(CallCosts* one, CallCosts* eight);
  void PrintPull(FILE* out, const PullRows& pull) const;
  void PrintPausedPull(FILE* out, const PausedPull& paused) const;
  void PrintMemory(FILE* out, const MemoryRows& memory) const;
  static void PrintCalls(FILE* out, const CallCosts& one, const CallCosts& eight);

  void Check(bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "tessera_bench: %s failed\n", what);
      m_failed = true;
    }
  }

  Options m_o;
  std::shared_ptr<LeanCamera> m_camera;
  ICameraEndpoint* m_endpoint = nullptr;
  int m_cameraId = 0;
  std::string m_pushSmall, m_pushLarge, m_pullLocal, m_floorLocal, m_memSmall, m_memLarge, m_firstSmall;
  bool m_failed = false;

 public:
  bool Failed() const { return m_failed; }
};

// One round: every row once, starting one row further on than the round
// before, so that no row always runs first or last (on a loaded machine
// where a row falls in its round moved its time by a few percent).
void InTurn(const std::vector<std::function<void()>>& rows, int round) {
  for (size_t k = 0; k < rows.size(); ++k) rows[(static_cast<size_t>(round) + k) % rows.size()]();
}

template <typename F>
void MeasureCall(int iterations, F&& call, double* wallUs, double* cpuUs, double* allocs) {
  call();  // first-call allocations (static tables, buffers) are not the call's
  uint64_t a0 = bench::Allocations();
  double t0 = Now(), c0 = CpuNow();
  for (int i = 0; i < iterations; ++i) call();
  *wallUs = (Now() - t0) * 1e6 / iterations;
  *cpuUs = (CpuNow() - c0) * 1e6 / iterations;
  *allocs = static_cast<double>(bench::Allocations() - a0) / iterations;
}

Bench::CallCosts Bench::MeasureCalls() {
  CallCosts c;
  const int n = m_o.callIterations;
  MeasureCall(n * 10, [] {
    CPanoVideoCaptureDevice device;
    device.ProbeDeviceType();
  }, &c.discovery.wallUs, &c.discovery.cpuUs, &c.discovery.allocs);

  // Connect and release of one device object, timed apart.
  {
    CPanoVideoCaptureDevice warm;
    Check(SUCCEEDED(warm.Connect()), "connect");
  }
  double connectWall = 0, connectCpu = 0, releaseWall = 0, releaseCpu = 0;
  uint64_t connectAllocs = 0, releaseAllocs = 0;
  for (int i = 0; i < n; ++i) {
    CPanoVideoCaptureDevice device;
    uint64_t a0 = bench::Allocations();
    double t0 = Now(), c0 = CpuNow();
    HRESULT hr = device.Connect();
    double t1 = Now(), c1 = CpuNow();
    uint64_t a1 = bench::Allocations();
    device.Disconnect();
    double t2 = Now(), c2 = CpuNow();
    uint64_t a2 = bench::Allocations();
    if (FAILED(hr)) Check(false, "connect");
    connectWall += t1 - t0;
    connectCpu += c1 - c0;
    releaseWall += t2 - t1;
    releaseCpu += c2 - c1;
    connectAllocs += a1 - a0;
    releaseAllocs += a2 - a1;
  }
  c.connect = {connectWall * 1e6 / n, connectCpu * 1e6 / n, static_cast<double>(connectAllocs) / n};
  c.release = {releaseWall * 1e6 / n, releaseCpu * 1e6 / n, static_cast<double>(releaseAllocs) / n};

  MeasureCall(n * 10, [] { getDeviceType(); }, &c.getDeviceType.wallUs, &c.getDeviceType.cpuUs,
              &c.getDeviceType.allocs);
  MeasureCall(n, [] {
    int a, b, d, e;
    GetDeviceStatus(&a, &b, &d, &e);
  }, &c.getDeviceStatus.wallUs, &c.getDeviceStatus.cpuUs, &c.getDeviceStatus.allocs);
  return c;
}

PushRows Bench::MeasurePush(tessera::port::CNodeControl& control, const std::vector<BYTE>& large) {
  const uint32_t n = m_o.packets;
  Direct direct(m_endpoint);
  FromMemory fromMemory(m_endpoint, large.data());
  Platform platform{control};
  PushRows push;
  push.mib = static_cast<double>(large.size()) / (1 << 20);
  // The push as an installed program makes it: without the test-only
  // library's hooks, which would count each packet's yield (the floors count
  // nothing). The pull rows keep them, to leave out the pauses.
  tessera::platform::SetHooksInstalled(false);
  bool ok = true;
  const std::vector<std::function<void()>> rows = {
      [&] {
        int r1 = 0, r2 = 0;
        Samples small;
        for (int i = 0; i < kShortCalls; ++i) small.Add(Timed([&] { r1 = pushFile(m_pushSmall.c_str()); }));
        const double t1 = small.Median();
        uint64_t a0 = bench::Allocations();
        pushFile(m_pushSmall.c_str());
        uint64_t a1 = bench::Allocations();
        double t2 = Timed([&] { r2 = pushFile(m_pushLarge.c_str()); });
        uint64_t a2 = bench::Allocations();
        Check(r1 >= 0 && r2 >= 0, "pushFile");
        push.lib.Add((t2 - t1) / n);
        push.callLarge.Add(t2);
        push.allocsPerPacket = (static_cast<double>(a2 - a1) - static_cast<double>(a1 - a0)) / n;
      },
      [&] {
        push.view.Add((Timed([&] { ok = MapAndRelease(m_pushLarge) && ok; }) -
                       Timed([&] { ok = MapAndRelease(m_pushSmall) && ok; })) / n);
      },
      [&] { push.raw.Add(Timed([&] { ok = RawFloor(6, 7, n) && ok; }) / n); },
      [&] { push.seam.Add(Timed([&] { ok = SeamFloor(control, 6, 7, n) && ok; }) / n); },
      [&] { push.mandated.Add(Timed([&] { ok = PushFloor(direct, m_pushLarge, n * 48, m_o.basePackets) && ok; }) / n); },
      [&] { push.platform.Add(Timed([&] { ok = PushFloor(platform, m_pushLarge, n * 48, m_o.basePackets) && ok; }) / n); },
      [&] { push.memory.Add(Timed([&] { ok = PushFloor(fromMemory, m_pushLarge, n * 48, m_o.basePackets) && ok; }) / n); },
  };
  for (int round = 0; round < m_o.rounds; ++round) InTurn(rows, round);
  Check(ok, "push floor");
  tessera::platform::SetHooksInstalled(true);
  return push;
}

// The pauses counted but not waited.
Bench::PullRows Bench::MeasurePull(tessera::port::CNodeControl& control) {
  const uint32_t p1 = m_o.basePackets, p2 = m_o.basePackets + m_o.packets, n = m_o.packets;
  Direct direct(m_endpoint), buffered(m_endpoint, true);
  Platform platform{control};
  PullRows pull;
  bool ok = true;
  const std::vector<std::function<void()>> rows = {
      [&] {
        int r1 = 0, r2 = 0;
        Samples small;
        for (int i = 0; i < kShortCalls; ++i) {
          m_camera->Serve(p1 * 44);
          small.Add(Timed([&] { r1 = pullFile(m_pullLocal.c_str()); }));
        }
        const double t1 = small.Median();
        m_camera->Serve(p1 * 44);
        uint64_t a0 = bench::Allocations();
        pullFile(m_pullLocal.c_str());
        uint64_t a1 = bench::Allocations();
        m_camera->Serve(p2 * 44);
        double t2 = Timed([&] { r2 = pullFile(m_pullLocal.c_str()); });
        uint64_t a2 = bench::Allocations();
        Check(r1 >= 0 && r2 >= 0, "pullFile");
        pull.lib.Add((t2 - t1) / n);
        pull.allocsPerPacket = (static_cast<double>(a2 - a1) - static_cast<double>(a1 - a0)) / n;
      },
      [&] { pull.raw.Add(Timed([&] { ok = RawFloor(9, 10, n) && ok; }) / n); },
      [&] { pull.seam.Add(Timed([&] { ok = SeamFloor(control, 9, 10, n) && ok; }) / n); },
      [&] { pull.mandated.Add(Timed([&] { ok = PullFloor(direct, n, 0, m_o.basePackets) && ok; }) / n); },
      [&] { pull.platform.Add(Timed([&] { ok = PullFloor(platform, n, 0, m_o.basePackets) && ok; }) / n); },
      [&] { pull.buffered.Add(Timed([&] { ok = PullFloor(buffered, n, 0, m_o.basePackets) && ok; }) / n); },
  };
  for (int round = 0; round < m_o.rounds; ++round) InTurn(rows, round);
  Check(ok, "pull floor");
  return pull;
}

Bench::PausedPull Bench::MeasurePausedPull() {
  const uint32_t k = m_o.pausePackets;
  PausedPull paused;
  tessera::platform::SetRealSleep(true);
  m_camera->Serve(k * 44);
  int r = 0;
  paused.lib = Timed([&] { r = pullFile(m_pullLocal.c_str()); });
  tessera::platform::SetRealSleep(false);
  Check(r >= 0, "paused pullFile");
  bool ok = true;
  Direct direct(m_endpoint);
  paused.floor = Timed([&] { ok = PullFloor(direct, k, 15, 0); });
  Check(ok, "paused pull floor");
  return paused;
}

// The memory and the first packet, a small and a large push in turn.
Bench::MemoryRows Bench::MeasureMemory(const std::vector<BYTE>& large) {
  std::vector<BYTE> firstSmall(1024);
  std::copy(large.begin(), large.begin() + 1024, firstSmall.begin());
  bool filesOk = WriteFile(m_firstSmall, firstSmall);
  {
    std::vector<BYTE> mib(1 << 20);
    for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<BYTE>(i * 131 + 7);
    filesOk = WriteFile(m_memSmall, mib) && filesOk;
    FILE* f = std::fopen(m_memLarge.c_str(), "wb");
    filesOk = f && filesOk;
    for (uint32_t i = 0; f && i < m_o.memoryMiB; ++i) filesOk = std::fwrite(mib.data(), 1, mib.size(), f) == mib.size() && filesOk;
    if (f) filesOk = std::fclose(f) == 0 && filesOk;
  }
  Check(filesOk, "writing the memory files");
  MemoryRows memory;
  memory.tessera = TesseraProgram();
  memory.haveTessera = access(memory.tessera.c_str(), X_OK) == 0;
  for (int round = 0; round < m_o.memoryRounds; ++round) {
    for (const std::string* path : {&m_memSmall, &m_memLarge}) {
      long kib = PeakKiBOfChild([&] { return pushFile(path->c_str()) >= 0; });
      Check(kib > 0, "pushFile in a child");
      (path == &m_memSmall ? memory.libSmall : memory.libLarge).Add(static_cast<double>(kib));
      if (memory.haveTessera) {
        kib = PeakKiBOfProgram({memory.tessera, "--emulate", "A", "push", *path});
        Check(kib > 0, "tessera --emulate A push");
        (path == &m_memSmall ? memory.cliSmall : memory.cliLarge).Add(static_cast<double>(kib));
      }
    }
  }
  for (int round = 0; round < 3 * m_o.rounds; ++round) {
    double a = FirstPacket(m_firstSmall), b = FirstPacket(m_memLarge);
    Check(a > 0 && b > 0, "first packet");
    memory.firstSmall.Add(a);
    memory.firstLarge.Add(b);
  }
  return memory;
}

// Per call, with 1 and with 8 cameras (ours enumerated last).
void Bench::MeasureCallsOneAndEight(CallCosts* one, CallCosts* eight) {
  *one = MeasureCalls();
  tessera::platform::UnregisterVirtualDevice(m_cameraId);
  std::vector<int> others;
  for (int i = 0; i < 7; ++i) {
    char pid[8];
    std::snprintf(pid, sizeof pid, "01%02d", i);
    others.push_back(RegisterCamera(std::make_shared<LeanCamera>(),
                                    UsbVideoDevicePath("0000", pid, 0, std::to_string(i + 2))));
  }
  m_cameraId = RegisterCamera(m_camera, kCameraName);
  *eight = MeasureCalls();
  for (int id : others) tessera::platform::UnregisterVirtualDevice(id);
}

void Bench::PrintPull(FILE* out, const PullRows& pull) const {
  Header(out, "pull, 44 bytes a packet, the 15 ms pauses counted but not waited", "floor");
  Row(out, "raw floor: set + get at the endpoint", pull.raw, nullptr);
  Row(out, "seam: set + get through the port's transfer", pull.seam, nullptr);
  Row(out, "mandated floor: + yield, line, one write per packet", pull.mandated, nullptr);
  Row(out, "buffered floor: the same, writes gathered in 64 KiB", pull.buffered, &pull.mandated);
  Row(out, "mandated, through the port's calls", pull.platform, &pull.mandated);
  Row(out, "pullFile, per packet, against the mandated floor", pull.lib, &pull.mandated);
  Row(out, "pullFile, per packet, against the buffered floor", pull.lib, &pull.buffered);
  std::fprintf(out, "  allocations per packet: %.3f\n", pull.allocsPerPacket);
}

void Bench::PrintPausedPull(FILE* out, const PausedPull& paused) const {
  const uint32_t k = m_o.pausePackets;
  const double bound = 44.0 / 0.015;
  std::fprintf(out, "\npull with its real 15 ms pauses, %u packets (%u bytes); bound %.0f B/s\n", k,
               k * 44, bound);
  std::fprintf(out, "  pullFile      %7.3f s  %7.1f B/s  %.3f of the bound\n", paused.lib,
               k * 44 / paused.lib, k * 44 / paused.lib / bound);
  std::fprintf(out, "  floor loop    %7.3f s  %7.1f B/s  %.3f of the bound\n", paused.floor,
               k * 44 / paused.floor, k * 44 / paused.floor / bound);
}

void Bench::PrintMemory(FILE* out, const MemoryRows& memory) const {
  auto mibOf = [](const Samples& s) { return s.v.empty() ? 0.0 : s.Median() / 1024.0; };
  std::fprintf(out, "\nmemory: peak resident size of a fresh process for one push, MiB (median of %d)\n", m_o.memoryRounds);
  std::fprintf(out, "  %-58s %8s %8s %8s\n", "", "1 MiB", "large", "large - 1 MiB");
  std::fprintf(out, "  %-58s %8.1f %8.1f %8.1f   (large: %u MiB)\n", "pushFile (a copy of this program)",
               mibOf(memory.libSmall), mibOf(memory.libLarge), mibOf(memory.libLarge) - mibOf(memory.libSmall),
               m_o.memoryMiB);
  if (memory.haveTessera) {
    std::fprintf(out, "  %-58s %8.1f %8.1f %8.1f\n", "tessera --emulate A push", mibOf(memory.cliSmall),
                 mibOf(memory.cliLarge), mibOf(memory.cliLarge) - mibOf(memory.cliSmall));
  } else {
    std::fprintf(out, "  tessera --emulate A push: no program at %s (--tessera=PATH)\n", memory.tessera.c_str());
  }
  std::fprintf(out, "first packet: from the pushFile call to the camera's first data packet, ms (median of %zu)\n",
               memory.firstSmall.v.size());
  std::fprintf(out, "  %-58s %8.3f %8.3f %8.3f\n", "1 KiB, large, large - 1 KiB", memory.firstSmall.Median() * 1e3,
               memory.firstLarge.Median() * 1e3, (memory.firstLarge.Median() - memory.firstSmall.Median()) * 1e3);
}

void Bench::PrintCalls(FILE* out, const CallCosts& one, const CallCosts& eight) {
  std::fprintf(out, "\nper call, microseconds (wall, CPU) and allocations\n");
  std::fprintf(out, "  %-44s %26s %26s\n", "", "1 camera", "8 cameras");
  auto callRow = [&](const char* name, const CallCost& a, const CallCost& b) {
    std::fprintf(out, "  %-44s %9.2f %8.2f %7.1f %9.2f %8.2f %7.1f\n", name, a.wallUs, a.cpuUs, a.allocs,
                 b.wallUs, b.cpuUs, b.allocs);
  };
  callRow("discovery (ProbeDeviceType)", one.discovery, eight.discovery);
  callRow("connect (incl. the 1 ms notification wait)", one.connect, eight.connect);
  callRow("release (Disconnect)", one.release, eight.release);
  callRow("getDeviceType export", one.getDeviceType, eight.getDeviceType);
  callRow("GetDeviceStatus export", one.getDeviceStatus, eight.getDeviceStatus);
}

// Every row measured in turn, then the table.
void Bench::Run(FILE* out) {
  const uint32_t p1 = m_o.basePackets, p2 = m_o.basePackets + m_o.packets;
  std::vector<BYTE> small(p1 * 48), large(p2 * 48);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 131 + 7);
  std::copy(large.begin(), large.begin() + small.size(), small.begin());
  Check(WriteFile(m_pushSmall, small) && WriteFile(m_pushLarge, large), "writing the push files");

  CPanoVideoCaptureDevice seamDevice;  // an open channel for the seam floors
  Check(SUCCEEDED(seamDevice.Connect()), "connect");
  tessera::port::CNodeControl& control = seamDevice.Control();

  double loadStart[3] = {0, 0, 0};
  getloadavg(loadStart, 3);
  const PushRows push = MeasurePush(control, large);
  if (m_o.pushOnly) {
    seamDevice.Disconnect();
    PrintPush(out, push, loadStart);
    return;
  }
  const PullRows pull = MeasurePull(control);
  seamDevice.Disconnect();
  const PausedPull paused = MeasurePausedPull();
  const MemoryRows memory = MeasureMemory(large);
  CallCosts one, eight;
  MeasureCallsOneAndEight(&one, &eight);

  PrintPush(out, push, loadStart);
  PrintPull(out, pull);
  PrintPausedPull(out, paused);
  PrintMemory(out, memory);
  PrintCalls(out, one, eight);
  std::fflush(out);
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      std::string prefix = std::string(name) + "=";
      return a.compare(0, prefix.size(), prefix) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("--rounds")) {
      o->rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--packets")) {
      o->packets = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = value("--base-packets")) {
      o->basePackets = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = value("--pause-packets")) {
      o->pausePackets = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = value("--calls")) {
      o->callIterations = std::max(1, std::atoi(v));
    } else if (const char* v = value("--dir")) {
      o->dir = v;
    } else if (const char* v = value("--memory-mib")) {
      o->memoryMiB = static_cast<uint32_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = value("--memory-rounds")) {
      o->memoryRounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--tessera")) {
      o->tessera = v;
    } else if (a == "--push-only") {
      o->pushOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: tessera_bench [--rounds=N] [--packets=N] [--base-packets=N] [--pause-packets=N] [--calls=N] "
                   "[--memory-mib=N] [--memory-rounds=N] [--tessera=PATH] [--dir=DIR] [--push-only]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) return 2;
  // The library's lines and the floors' go to standard output, which is sent
  // to /dev/null; the table goes to the standard output the program was given.
  std::fflush(stdout);
  FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (!out || !std::freopen("/dev/null", "w", stdout)) return 1;
  Bench bench(options);
  bench.Run(out);
  std::fclose(out);
  return bench.Failed() ? 1 : 0;
}
