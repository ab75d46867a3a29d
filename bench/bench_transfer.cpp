// Throughput of push and pull through the exports, and the allocations they
// make per packet (the design makes none), against a lean virtual camera.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "TesseraBackEnd.h"
#include "posix/Testing.h"
#include "posix/VirtualDevice.h"

namespace {
// Counts calls to the replaced operator new, not direct malloc calls. It is atomic so that
// allocations on several threads are all counted.
std::atomic<uint64_t> g_allocations{0};
}

// The default array form forwards here, so new[] is counted too. A request for 0 bytes becomes 1,
// since malloc(0) may return null and would look like exhausted memory.
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new, because memory from malloc must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Answers every request at once: pushes are accepted, pulls serve `size` bytes.
class LeanCamera : public tessera::platform::IXuEndpoint {
 public:
  uint32_t size = 0;
  // A set only stores the opcode; the get that follows builds the reply from it, so the two must
  // come in pairs.
  HRESULT Property(ULONG selector, bool isSet, ULONG, BYTE* b, ULONG len, ULONG* returned) override {
    *returned = len;
    if (isSet) {
      m_opcode = b[1];
      return S_OK;
    }
    if (selector == 1) std::memset(b, 0, len);
    b[1] = m_opcode;
    std::memset(b + 4, 0, 4);
    if (m_opcode == 8) {
      // The size goes out low byte first: 0x00100000 becomes 00 00 10 00.
      for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<BYTE>(size >> (8 * i));
      // Each information request starts the file over, so repeated pulls all get the full size.
      m_sent = 0;
    } else if (m_opcode == 9) {
      // For a size of 100 the replies count 44, 44, 12 and then 0. Only the count is set; the
      // payload is left as it was in the buffer.
      uint32_t n = size - m_sent > 44 ? 44 : size - m_sent;
      b[0] = static_cast<BYTE>(n);
      m_sent += n;
    }
    return S_OK;
  }
  HRESULT Notification(bool, HANDLE) override { return S_OK; }

 private:
  BYTE m_opcode = 0;
  uint32_t m_sent = 0;
};

struct Setup {
  std::shared_ptr<LeanCamera> camera = std::make_shared<LeanCamera>();
  std::string file = "/tmp/tessera-bench-" + std::to_string(getpid());
  Setup() {
    tessera::platform::SetRealCamerasEnabled(false);
    // Without this the pull figures would mostly measure the pauses between packets.
    tessera::platform::SetRealSleep(false);
    tessera::platform::VirtualDeviceInfo info;
    const char* name =
        "\\\\?\\usb#vid_3a7e&pid_6d12&mi_03#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    info.displayName = std::u16string(name, name + std::strlen(name));
    info.nodes = tessera::platform::CameraTopology(2);
    info.endpoint = camera;
    tessera::platform::RegisterVirtualDevice(std::move(info));
    // Flushed first, so that text already buffered is not carried into /dev/null.
    std::fflush(stdout);
    freopen("/dev/null", "w", stdout);  // the library's per-packet lines
  }
  ~Setup() { std::remove(file.c_str()); }
};

// Built on the first call and destroyed at exit, which removes the benchmark's file.
Setup& Env() {
  static Setup s;
  return s;
}

void WriteFile(const std::string& path, size_t n) {
  std::vector<char> bytes(n, 'x');
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // push opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(n));
}

uint64_t AllocationsOf(int (*call)(const char*), const std::string& path) {
  uint64_t before = g_allocations;
  call(path.c_str());
  return g_allocations - before;
}

void BM_Push(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  WriteFile(Env().file, n);
  // Only this loop is timed; the allocation count below runs outside it.
  for (auto _ : state) benchmark::DoNotOptimize(pushFile(Env().file.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  // Allocations of a push of twice the packets, less those of this one.
  std::string twice = Env().file + ".2";
  WriteFile(twice, 2 * n);
  // Subtracting cancels what every push allocates regardless of length. For 49152 bytes the pushes
  // have 1024 and 2048 packets, so the difference is spread over 1024.
  uint64_t a1 = AllocationsOf(pushFile, Env().file), a2 = AllocationsOf(pushFile, twice);
  std::remove(twice.c_str());
  state.counters["allocs_per_packet"] = static_cast<double>(a2 - a1) / static_cast<double>((n + 47) / 48);
}
// The first size is 1024 whole packets; 1 MiB ends in a partial packet of 16 bytes.
BENCHMARK(BM_Push)->Arg(48 << 10)->Arg(1 << 20);

// Gives pullFile the plain function type that AllocationsOf takes.
int PullInto(const char* path) { return pullFile(path); }

void BM_Pull(benchmark::State& state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  // The length of a pull is set on the camera; the local path is only its destination.
  Env().camera->size = n;
  for (auto _ : state) benchmark::DoNotOptimize(pullFile(Env().file.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  uint64_t a1 = AllocationsOf(PullInto, Env().file);
  Env().camera->size = 2 * n;
  uint64_t a2 = AllocationsOf(PullInto, Env().file);
  state.counters["allocs_per_packet"] = static_cast<double>(a2 - a1) / static_cast<double>((n + 43) / 44);
}
// Again 1024 whole packets, then 1 MiB with 12 bytes in the last one.
BENCHMARK(BM_Pull)->Arg(44 << 10)->Arg(1 << 20);

}  // namespace

// Standard output carries the library's lines; the results go to standard error.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Called before any benchmark runs, so that registering the camera does not fall inside a timed
  // loop.
  Env();
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
