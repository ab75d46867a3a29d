// A virtual camera fed a table of expected requests and the replies to give.
// An unexpected request, a wrong byte or a row left over fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/DevicePath.h"
#include "platform/linux/Devices.h"
#include "platform/linux/testing/Testing.h"

using Bytes = std::vector<BYTE>;

// A 52-byte message with its leading bytes given.
inline Bytes Msg(std::initializer_list<int> head) {
  // Starts as all zeros, so the bytes not listed are checked as zeros too. The list may hold at
  // most 52 values; each is cut to its low byte.
  Bytes b(52, 0);
  size_t i = 0;
  for (int v : head) b[i++] = static_cast<BYTE>(v);
  return b;
}
// Works on its own copy and returns it, so calls can be nested to build up a message. It does not
// grow the message: offset plus the part's size must fit inside b.
inline Bytes With(Bytes b, size_t offset, const Bytes& part) {
  // An empty vector may have a null data pointer, which memcpy does not allow even for zero bytes.
  // PullInfo gets here when it has no section.
  if (part.empty()) return b;
  std::memcpy(b.data() + offset, part.data(), part.size());
  return b;
}
inline Bytes Le32At(Bytes b, size_t offset, uint32_t v) {
  // Lowest byte first: 0x1234 is stored as 34 12 00 00.
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<BYTE>(v >> (8 * i));
  return b;
}
// A reply to `opcode` with `status` in bytes 4-7.
inline Bytes Reply(int opcode, int32_t status = 0) {
  // The cast keeps the bit pattern of a negative status, so -2 travels as fe ff ff ff.
  return Le32At(Msg({0, opcode}), 4, static_cast<uint32_t>(status));
}

// One request and its answer. The result is returned for sets and gets alike; a get with a failing
// result delivers no bytes.
struct XuRow {
  ULONG selector;
  bool isSet;
  Bytes bytes;           // set: the bytes expected; get: the reply delivered
  HRESULT result = S_OK;
  bool checkBytes = true;  // set rows may skip the comparison
};

inline XuRow ExpectSet(ULONG selector, Bytes bytes, HRESULT result = S_OK) {
  return XuRow{selector, true, std::move(bytes), result, true};
}
// Still checks the selector and the direction; only the message's content is left open.
inline XuRow AnySet(ULONG selector, HRESULT result = S_OK) {
  return XuRow{selector, true, {}, result, false};
}
inline XuRow GiveGet(ULONG selector, Bytes reply, HRESULT result = S_OK) {
  return XuRow{selector, false, std::move(reply), result, true};
}

// Rows are used strictly first in, first out, one per transfer. m_lock guards the rows, the
// counters and the recorded calls, since the code under test may call from another thread; the
// public settings are meant to be filled in before that.
class ScriptedCamera : public tessera::platform::ICameraEndpoint {
 public:
  void Expect(XuRow row) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rows.push_back(std::move(row));
  }
  void Expect(std::vector<XuRow> rows) {
    // Takes the lock once per row through the other overload. Holding it around the loop would
    // deadlock, as the mutex is not recursive.
    for (auto& r : rows) Expect(std::move(r));
  }
  size_t RowsLeft() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rows.size();
  }

  HRESULT Transfer(ULONG selector, bool isSet, ULONG nodeId, BYTE* buffer, ULONG len,
                   ULONG* returned) override {
    // Called before the lock is taken, so the callback may itself add rows or ask RowsLeft. The
    // first request is number 1.
    if (onRequest) onRequest(m_requests + 1);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_requests;
    lastNode = nodeId;
    EXPECT_EQ(len, 52u) << "request " << m_requests;
    if (m_rows.empty()) {
      ADD_FAILURE() << "unexpected " << (isSet ? "set" : "get") << " on selector " << selector
                    << " (request " << m_requests << ")";
      return E_FAIL;
    }
    // The row is used up even if the checks below fail, so one wrong request does not shift the
    // rest of the script.
    XuRow row = std::move(m_rows.front());
    m_rows.pop_front();
    EXPECT_EQ(row.selector, selector) << "request " << m_requests;
    EXPECT_EQ(row.isSet, isSet) << "request " << m_requests;
    if (isSet) {
      if (row.checkBytes) {
        // Compares the whole buffer, so a set row needs all 52 bytes, zeros included.
        EXPECT_EQ(row.bytes, Bytes(buffer, buffer + len)) << "request " << m_requests;
      }
    } else if (SUCCEEDED(row.result)) {
      // Copies no more than fits but reports the reply's full length. A 60-byte reply to a 52-byte
      // buffer copies 52 and returns 60; a 20-byte one leaves the last 32 bytes as the caller had
      // them.
      if (!row.bytes.empty()) std::memcpy(buffer, row.bytes.data(), std::min<size_t>(row.bytes.size(), len));
      *returned = static_cast<ULONG>(row.bytes.size());
    }
    return row.result;
  }

  HRESULT Notification(bool enable, HANDLE event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    events.push_back({enable, event});
    if (enable) return enableResult;
    ++m_disables;
    // With disableFailsAt at 2, the first disable succeeds, the second returns disableResult and
    // the third succeeds again. The default 0 never matches, because the count is already 1 here.
    return m_disables == disableFailsAt ? disableResult : S_OK;
  }

  bool ObservesRecords() const override { return true; }
  void RawProperty(const BYTE* record, ULONG length) override {
    std::lock_guard<std::mutex> lock(m_lock);
    lastProperty.assign(record, record + length);
  }
  void RawEvent(const BYTE* event, ULONG eventLength, const BYTE* data, ULONG dataLength) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // A null event is stored as an empty entry, so rawEvents and rawEventData keep matching
    // indexes.
    rawEvents.push_back(event ? Bytes(event, event + eventLength) : Bytes());
    rawEventData.push_back(Bytes(data, data + dataLength));
  }
  Bytes lastProperty;
  std::vector<Bytes> rawEvents, rawEventData;
  // Runs on the export's thread before each request is answered.
  std::function<void(int request)> onRequest;

  struct EventCall {
    bool enable;
    HANDLE handle;
  };
  std::vector<EventCall> events;
  HRESULT enableResult = S_OK;
  HRESULT disableResult = S_OK;
  int disableFailsAt = 0;  // the n-th disable (1-based) returns disableResult
  // All ones until the first request, so node 0 can be told from no request at all.
  ULONG lastNode = 0xFFFFFFFF;

 private:
  std::mutex m_lock;
  std::deque<XuRow> m_rows;
  int m_requests = 0;
  int m_disables = 0;
};

// A registered virtual device for the length of a scope.
class ScopedDevice {
 public:
  explicit ScopedDevice(tessera::platform::CaptureDeviceInfo info)
      : m_id(tessera::platform::RegisterVirtualDevice(std::move(info))) {}
  ~ScopedDevice() { tessera::platform::UnregisterVirtualDevice(m_id); }
  // A copy would unregister the same id a second time.
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;

 private:
  int m_id;
};

inline std::u16string CameraName(const char* pid, unsigned interfaceNumber = 3) {
  return UsbVideoDevicePath("3a7e", pid, interfaceNumber, "6&2a1b3c4d&0&0003");
}

// The device shares ownership of the camera, so a test can keep its own pointer to add rows and
// inspect the outcome.
inline tessera::platform::CaptureDeviceInfo CameraInfo(std::u16string name,
                                                      std::shared_ptr<ScriptedCamera> camera) {
  tessera::platform::CaptureDeviceInfo info;
  info.displayName = std::move(name);
  info.nodes = tessera::platform::CameraTopology(2);
  info.endpoint = std::move(camera);
  return info;
}

// Every test on Linux starts with no real camera and no leftover device, and
// ends with the ledger where it began.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera::platform::SetRealCamerasEnabled(false);
    tessera::platform::UnregisterAllVirtualDevices();
    tessera::platform::ClearFaults();
    // Taken last, after leftover devices are gone; otherwise their release could make the ledger
    // differ at the end.
    m_start = tessera::platform::Ledger();
  }
  void TearDown() override {
    tessera::platform::ClearFaults();
    // A derived fixture has to release its own device before calling this, as CameraTest does, or
    // that device could still be counted.
    EXPECT_EQ(m_start, tessera::platform::Ledger()) << "a handle, view, COM object or name was left alive";
  }
  void ExpectNoLeak() { EXPECT_EQ(m_start, tessera::platform::Ledger()); }

  tessera::platform::LedgerCounts m_start;
};

namespace tessera::platform {
// Lives in the namespace of LedgerCounts because GoogleTest finds PrintTo through the argument's
// type.
inline void PrintTo(const LedgerCounts& c, std::ostream* os) {
  *os << "{handles " << c.handles << ", views " << c.views << ", COM " << c.comObjects
      << ", names " << c.taskMemory << "}";
}
}  // namespace tessera::platform
