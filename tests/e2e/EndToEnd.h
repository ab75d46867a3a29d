// The end-to-end suite's fixture over the target's host (Host.h): the
// library loaded once per process, cameras plugged per case, and each call
// checked for what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host.h"
#include "support/Capture.h"
#include "support/Files.h"

using e2e::Lib;

// "S6:5" for a set of opcode 5 on selector 6.
inline std::vector<std::string> Sequence(const std::vector<e2e::Transfer>& t) {
  std::vector<std::string> out;
  for (auto& e : t) out.push_back((e.isSet ? "S" : "G") + std::to_string(e.selector) + ":" + std::to_string(e.bytes[1]));
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_problem = e2e::Start();
    if (s_problem.empty()) {
      // The first camera call makes the process's arbiter, which lives on.
      StdoutCapture quiet;
      Lib().getDeviceType();
    }
  }
  static void TearDownTestSuite() { e2e::Finish(); }
  void SetUp() override { ASSERT_EQ(s_problem, ""); }
  void TearDown() override {
    e2e::UnplugAll();
    for (auto& p : m_paths) std::remove(p.c_str());
  }
  void Plug(const std::string& models, const std::string& options = "", const std::string& state = "") {
    ASSERT_TRUE(e2e::Plug(models, options, state)) << models << " " << options;
  }
  std::string Path(const std::vector<unsigned char>& content = {}) {
    std::string p = testfiles::UniquePath("e2e");
    testfiles::Write(p, content);
    m_paths.push_back(p);
    return p;
  }
  // One export call, quiet, then the checks that nothing is left behind.
  template <typename F>
  int Call(F&& call) {
    int r;
    e2e::Holdings before, after;
    {
      StdoutCapture quiet;  // also holds what a failing check prints, so checks come after
      before = e2e::Held();
      r = call();
      after = e2e::Held();
    }
    EXPECT_EQ(after.objects, 0) << "camera objects left alive";
    EXPECT_EQ(after.handles, before.handles) << "handles left open";
    return r;
  }
  int PushThenPullBack(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* back) {
    std::string src = Path(bytes), dest = Path();
    int r = Call([&] { return Lib().pushFile(src.c_str()); });
    if (r < 0) return r;
    r = Call([&] { return Lib().pullFileArb(dest.c_str(), "image.bin"); });
    *back = testfiles::Read(dest);
    return r;
  }
  std::string Text(const std::string& path) {
    auto bytes = testfiles::Read(path);
    return std::string(bytes.begin(), bytes.end());
  }
  static inline std::string s_problem;
  std::vector<std::string> m_paths;
};
