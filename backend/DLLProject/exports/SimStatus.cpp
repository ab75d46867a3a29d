// GetDeviceStatus_sim: status records from "backendsimfile.txt", without a camera.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "TesseraBackEnd.h"
#include "base/Holders.h"
#include "exports/SimStatus.h"
#include "platform/Platform.h"
#include "platform/Port.h"

namespace {

CStream g_simFile;
// The stream is shared by the process; overlapping calls take turns.
std::mutex g_simLock;

FILE* OpenSimFile() { return tessera::port::OpenRecordStream("backendsimfile.txt"); }

// One decimal integer as "%d" reads it: 1 when converted, 0 when the next
// token is no number (it is left in the stream), EOF at the end. A number
// outside 32 bits counts as no number instead of being undefined.
int ReadInt32(FILE* f, int32_t* pValue) {
  const long start = ftell(f);
  int c;
  do {
    c = fgetc(f);
  } while (c != EOF && std::isspace(c));
  if (c == EOF) return EOF;
  bool bNegative = false;
  if (c == '+' || c == '-') {
    bNegative = c == '-';
    c = fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) {
    fseek(f, start, SEEK_SET);
    return 0;
  }
  int64_t value = 0;
  bool bTooLarge = false;
  for (; c != EOF && std::isdigit(c); c = fgetc(f)) {
    if (!bTooLarge) {
      value = value * 10 + (c - '0');
      bTooLarge = value > 2147483648LL;
    }
  }
  if (c != EOF) ungetc(c, f);
  if (bNegative) value = -value;
  if (bTooLarge || value > INT32_MAX || value < INT32_MIN) {
    fseek(f, start, SEEK_SET);
    return 0;
  }
  *pValue = static_cast<int32_t>(value);
  return 1;
}

// Reads up to four numbers; EOF only when the end comes before the first.
int ReadRecord(FILE* f, int32_t* (&values)[4]) {
  int converted = 0;
  for (int32_t* pValue : values) {
    int r = ReadInt32(f, pValue);
    if (r == EOF) return converted == 0 ? EOF : converted;
    if (r == 0) break;
    ++converted;
  }
  return converted;
}

}  // namespace

void tessera::testing::ResetSimulatedStatus() {
  std::lock_guard<std::mutex> lock(g_simLock);
  g_simFile.Reset();
}

extern "C" int TESSERA_STDCALL GetDeviceStatus_sim(int* pStatus, int* pPercent, int* pResult,
                                                   int* pModel) {
  // A missing output is refused before the stream is opened or read.
  if (!pStatus || !pPercent || !pResult || !pModel) return static_cast<int>(E_POINTER);
  std::lock_guard<std::mutex> lock(g_simLock);
  int32_t ret_val = -1, t_status = 0, t_percent = 0, t_result = 0, t_systemModel = 0;
  *pStatus = 0;
  *pPercent = 0;
  *pResult = 0;

  if (!g_simFile) {
    g_simFile.Reset(OpenSimFile());
    // Callers test only the sign: a stream pointer cut to 32 bits could be
    // zero or negative, so the opening call says 1.
    return g_simFile ? 1 : 0;
  }

  int32_t* values[4] = {&ret_val, &t_status, &t_percent, &t_result};
  if (ReadRecord(g_simFile.Get(), values) == EOF) {
    g_simFile.Reset();
    return ret_val;
  }
  *pStatus = static_cast<int32_t>(static_cast<uint32_t>(t_status) + 1u);  // no overflow at INT32_MAX
  *pPercent = t_percent;
  *pResult = t_result;
  *pModel = t_systemModel;
  return ret_val;
}
