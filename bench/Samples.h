// What both benchmarks measure with and print: the wall clock, one timed
// run, the samples of a row over the rounds, and the table's rows. A row's
// ratio to its floor is best against best, and the median of the rounds'
// own ratios (each round measures every row once, in turn).
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

namespace bench {

// Seconds on a monotonic clock: the performance counter on Windows.
inline double Now() {
#ifdef _WIN32
  static const double tick = [] {
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return 1.0 / static_cast<double>(freq.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * tick;
#else
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

// How long f() took, in seconds.
template <typename F>
double Timed(F&& f) {
  const double t0 = Now();
  f();
  return Now() - t0;
}

struct Samples {
  std::vector<double> v;
  void Add(double x) { v.push_back(x); }
  double Best() const { return *std::min_element(v.begin(), v.end()); }
  double Median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
};

inline double Us(double s) { return s * 1e6; }

// The heads of the figures' columns, after `width` characters of row names.
inline void ColumnHeads(FILE* out, int width, const char* against) {
  std::fprintf(out, "  %-*s %8s %8s   x %s (best/best, median of rounds)\n", width, "", "best", "median", against);
}

// One row in microseconds, with its ratios to `floor` when there is one; a
// row that was not measured is left out.
inline void Row(FILE* out, int width, const char* name, const Samples& s, const Samples* floor) {
  if (s.v.empty()) return;
  std::fprintf(out, "  %-*s %8.3f %8.3f", width, name, Us(s.Best()), Us(s.Median()));
  if (floor) {
    Samples perRound;
    for (size_t i = 0; i < s.v.size() && i < floor->v.size(); ++i) perRound.Add(s.v[i] / floor->v[i]);
    std::fprintf(out, "   %.3fx  %.3fx", s.Best() / floor->Best(), perRound.Median());
  }
  std::fprintf(out, "\n");
}

}  // namespace bench
