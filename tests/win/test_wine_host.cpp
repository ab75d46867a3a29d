// A host of the built DLL under Wine: finds every export by ordinal and by
// symbol, calls them with their calling conventions, and drives the real
// DirectShow enumeration, which finds no camera here.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <string>

#include "TesseraBackEndExports.h"
#include "support/Capture.h"
#include "support/Results.h"

namespace {

class WineHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* path = std::getenv("TESSERA_DLL");
    s_module = LoadLibraryA(path ? path : "TesseraBackEndDLL.dll");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override { ASSERT_NE(s_module, nullptr) << "the DLL did not load"; }
  static FARPROC ByOrdinal(int n) { return GetProcAddress(s_module, MAKEINTRESOURCEA(n)); }
  static HMODULE s_module;
};
HMODULE WineHost::s_module = nullptr;

// Calls fn with four pointer arguments and reports how far the stack
// pointer moved: 0 when the callee removed its arguments (stdcall), -16 when
// it left them to the caller (cdecl). On x64 the caller always owns them.
#ifdef _WIN64
int CallWithFourArgs(FARPROC fn, void* a, void* b, void* c, void* d, int* pDelta) {
  using Four = int (*)(void*, void*, void*, void*);
  *pDelta = 0;
  return reinterpret_cast<Four>(reinterpret_cast<void*>(fn))(a, b, c, d);
}
#else
int CallWithFourArgs(FARPROC fn, void* a, void* b, void* c, void* d, int* pDelta) {
  void* args[4] = {a, b, c, d};
  void** pArgs = args;
  int result, delta;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 12(%2)\n\t"
      "pushl 8(%2)\n\t"
      "pushl 4(%2)\n\t"
      "pushl (%2)\n\t"
      "call *%3\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%esi, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=d"(delta), "+c"(pArgs)
      : "D"(fn)
      : "esi", "memory");
  *pDelta = delta;
  return result;
}
#endif

}  // namespace

TEST_F(WineHost, EveryExportIsFoundByOrdinalAndBySymbol) {
  tessera::BackEndExports exports;
  int next = 1;
  tessera::ForEachExport(exports, [&](int ordinal, const char* symbol, auto&) {
    EXPECT_EQ(ordinal, next++);
    FARPROC byOrdinal = ByOrdinal(ordinal), bySymbol = GetProcAddress(s_module, symbol);
    EXPECT_NE(byOrdinal, nullptr) << ordinal;
    EXPECT_EQ(byOrdinal, bySymbol) << symbol;
  });
  EXPECT_EQ(next, tessera::kExportCount + 1);
#ifdef _WIN64
  for (const char* other : {"pullFile_opt", "?pullFile_opt@@YAHPBDH0@Z", "_GetDeviceStatus@16", "GetDeviceStatus@16"}) {
#else
  for (const char* other : {"pullFile_opt", "GetDeviceStatus", "GetDeviceStatus@16"}) {
#endif
    EXPECT_EQ(GetProcAddress(s_module, other), nullptr) << other;
  }
}

TEST_F(WineHost, StdcallExportsRemoveTheirArguments) {
  int a = 7, b = 7, c = 7, d = 7, delta = 99;
  // No simulation file in this folder: the call answers 0 and stores zeros.
  int r = CallWithFourArgs(ByOrdinal(3), &a, &b, &c, &d, &delta);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(a + b + c, 0);
  EXPECT_EQ(d, 7);
  StdoutCapture out;
  a = b = c = d = 7;
  r = CallWithFourArgs(ByOrdinal(2), &a, &b, &c, &d, &delta);  // GetDeviceStatus: no camera
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(r, results::kNotConnected);
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1000, 1000, 1000, 0}));
}

#ifndef _WIN64
TEST_F(WineHost, CdeclExportsLeaveTheirArgumentsToTheCaller) {
  int delta = 99;
  StdoutCapture out;
  // pullFile_opt takes three; the fourth pushed word is ignored by a cdecl callee.
  CallWithFourArgs(ByOrdinal(1), const_cast<char*>("x.bin"), nullptr, nullptr, nullptr, &delta);
  EXPECT_EQ(delta, -16);
}
#endif

TEST_F(WineHost, GetDeviceTypeFindsNoCamera) {
  auto getDeviceType = reinterpret_cast<PFN_TESSERA_VOID>(reinterpret_cast<void*>(ByOrdinal(10)));
  StdoutCapture out;
  EXPECT_EQ(getDeviceType(), static_cast<int>(E_FAIL));
  for (const std::string& line : out.Lines()) {
    EXPECT_EQ(line.rfind("Function[CVideoCaptureDevice::GetDeviceType]:", 0), 0u) << line;
  }
}

TEST_F(WineHost, WriteDebugLogsReportsNoCameraThroughDirectShow) {
  auto writeDebugLogs =
      reinterpret_cast<PFN_TESSERA_VOID>(reinterpret_cast<void*>(GetProcAddress(s_module, "WriteDebugLogs")));
  StdoutCapture out;
  EXPECT_EQ(writeDebugLogs(), results::kNotConnected);
  const std::string notConnected =
      "Function[CVideoCaptureDevice::Initialize]:Device Not connected! with HRESULT -2147023729";
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                             notConnected, notConnected, notConnected, "Can't find device!!!!",
                             "Function[WriteDebugLogs]:Connect to Device failed! with HRESULT "
                             "-2147023729"}));
}

TEST_F(WineHost, StatusExportsRefuseANullOutput) {
  int a = 7, b = 7, c = 7, delta = 99;
  StdoutCapture out;
  for (int ordinal : {2, 3}) {
    EXPECT_EQ(CallWithFourArgs(ByOrdinal(ordinal), &a, &b, &c, nullptr, &delta), static_cast<int>(E_POINTER))
        << ordinal;
    EXPECT_EQ(delta, 0);
  }
  EXPECT_EQ(a + b + c, 21);
  EXPECT_EQ(out.Text(), "");  // no search for a camera, no trace
}
