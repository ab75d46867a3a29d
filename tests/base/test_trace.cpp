// Trace line and text conversions; run on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Text.h"
#include "base/Trace.h"
#include "platform/Port.h"
#include "support/Capture.h"
#include "support/Results.h"

// Checks the printed trace line and the two text converters by comparing captured standard output
// with the exact expected text. Where output matters, a StdoutCapture is opened before the call
// under test and read afterwards. ToWChar and ToChar hand back buffers the caller owns, so each
// successful conversion is matched by a delete[].
TEST(TraceLog, PutsContextBeforeMessage) {
  StdoutCapture out;
  TraceLog("Connect to Device failed!", "pushFile", results::kNotConnected);
  EXPECT_EQ(out.Text(), "Function[pushFile]:Connect to Device failed! with HRESULT -2147023729\n");
}

// The fallback line keeps only the number, 5 and then -7. Its wording is the same for a missing
// message and a missing context, and the argument that was present is dropped.
TEST(TraceLog, NullMessageOrContextPrintsTheNullLine) {
  StdoutCapture out;
  TraceLog(nullptr, "ctx", 5);
  TraceLog("msg", nullptr, -7);
  EXPECT_EQ(out.Text(),
            "TraceLog DEBUG: <NULL MSG POINTER PASSED> HRESULT:5\n"
            "TraceLog DEBUG: <NULL MSG POINTER PASSED> HRESULT:-7\n");
}

TEST(Conversion, EmptyTextGivesATerminator) {
  StdoutCapture out;
  // Empty text is a success: the result is a buffer holding just the terminator, nothing is
  // traced, and the caller must still free it.
  WCHAR* w = ToWChar("");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0);
  char* a = ToChar(w);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 0);
  delete[] w;
  delete[] a;
  EXPECT_EQ(out.Text(), "");
}

TEST(Conversion, NullTextTracesAndGivesNull) {
  StdoutCapture out;
  EXPECT_EQ(ToWChar(nullptr), nullptr);
  EXPECT_EQ(ToChar(nullptr), nullptr);
  EXPECT_EQ(out.Text(),
            "Function[ToWChar]:Failed to maps a character string to a wide-character string with "
            "HRESULT 0\n"
            "Function[ToChar]:Failed to maps a wide-character string to a new character string with "
            "HRESULT 0\n");
}

TEST(Conversion, RoundTripsTextOfTheCodePage) {
  for (const char* text : {"a", "C:\\camera\\image.bin", "2026-12-22 18:00:00", "~!@#$%^&*()_+ {}|"}) {
    WCHAR* w = ToWChar(text);
    ASSERT_NE(w, nullptr);
    // These samples take one wide unit per byte, so the terminator must sit at index strlen(text).
    EXPECT_EQ(w[std::strlen(text)], 0);
    EXPECT_EQ(w[0], static_cast<WCHAR>(text[0]));
    char* back = ToChar(w);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    delete[] w;
    delete[] back;
  }
}

TEST(Conversion, AllocationFailureSetsOutOfMemory) {
  for (int direction = 0; direction < 2; ++direction) {
    StdoutCapture out;
    tessera::port::SetError(0);
    tessera::testing::FailNextConversionAllocation();
    if (direction == 0) {
      EXPECT_EQ(ToWChar("abc"), nullptr);
    } else {
      const WCHAR text[] = {'a', 'b', 0};
      EXPECT_EQ(ToChar(text), nullptr);
    }
    EXPECT_EQ(tessera::port::LastError(), 14u);
    EXPECT_EQ(out.Text(), std::string("Function[") + (direction == 0 ? "ToWChar" : "ToChar") +
                              "]:Out of memory error with HRESULT 0\n");
  }
}

#ifndef _WIN32
// The ANSI code page of the Linux layer is UTF-8.
TEST(PosixText, ToCharOfNonAsciiRoundTrips) {
  WCHAR* w = ToWChar("gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC");
  ASSERT_NE(w, nullptr);
  char* a = ToChar(w);
  EXPECT_STREQ(a, "gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC");
  delete[] w;
  delete[] a;
}
#endif
