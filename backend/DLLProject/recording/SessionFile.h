// A recorded session of a camera's extension unit: who the camera was and
// every control transfer in order. Plain C++, so that the Linux platform layer
// and the Windows virtual camera share one reader and one writer of the file
// (described in docs/recording.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Visible from the Linux platform library, which carries this code.
#if defined(_WIN32)
#define TESSERA_RECORDING_API
#else
#define TESSERA_RECORDING_API __attribute__((visibility("default")))
#endif

namespace tessera::recording {

// Files of this version and older are read; newer ones are refused. This
// build writes version 2: a first line with the session and its devices,
// one line per exchange, and a last line with their number. Version 1 (one
// JSON document) is still read.
constexpr int kFormatVersion = 2;
constexpr const char kFormatName[] = "tessera-session";
// What a reader accepts: a version 2 recording is read an exchange at a
// time, in memory independent of its length, up to 16 GiB (a push of about
// 6 GiB); a version 1 recording is held in memory, up to 64 MiB. A line of
// version 2 holds at most 1 MiB.
constexpr uint64_t kMaxRecordingBytes = 16ull << 30;
constexpr uint64_t kMaxVersion1Bytes = 64ull << 20;
constexpr size_t kMaxLineBytes = 1u << 20;

struct ExtensionUnit {
  int node = -1;           // topology node whose control was opened
  std::string guid;        // its node type
  int unitId = -1;         // the UVC unit id, -1 where unknown
  int controlLength = -1;  // bytes per control transfer as seen, -1 where unknown
};

struct DeviceIdentity {
  std::string displayName;  // UTF-8
  std::string usbVendor;    // "3a7e", from the device path; empty where unknown
  std::string usbProduct;
  std::string model;        // "A", "B" or "C" for the supported products
  std::vector<std::string> pins;   // "input" or "output", in order
  std::vector<std::string> nodes;  // topology node types, "{XXXXXXXX-XXXX-...}"
  bool hasExtensionUnit = false;
  ExtensionUnit extensionUnit;
};

// Open: the host opened the extension unit's node (the device may refuse).
enum class EntryKind { Set, Get, Enable, Disable, Open };

struct Entry {
  EntryKind kind = EntryKind::Set;
  uint32_t device = 0;  // index into Session::devices
  uint64_t atUs = 0;    // since the recording began
  uint64_t tookUs = 0;  // how long the device took to answer
  uint32_t node = 0;  // property requests and opens
  // Property requests only:
  uint32_t selector = 0;
  std::vector<uint8_t> data;  // sent (set) or received (get); masked bytes hold 0
  std::vector<bool> masked;   // same size as data
  uint32_t returned = 0;      // byte count the device reported
  int32_t result = 0;
};

// A control transfer's entry as it is asked: its direction, device, selector
// and node, and the bytes a set sends; a get's bytes come with its answer.
inline Entry TransferEntry(uint32_t device, bool isSet, uint32_t selector, uint32_t node, const uint8_t* data,
                           uint32_t length) {
  Entry e;
  e.kind = isSet ? EntryKind::Set : EntryKind::Get;
  e.device = device;
  e.selector = selector;
  e.node = node;
  if (isSet && data) e.data.assign(data, data + length);
  return e;
}

struct Session {
  int version = kFormatVersion;
  std::string host;     // e.g. "tessera 1.0.0"
  std::string library;  // the platform layer's version
  std::string created;  // UTC, ISO 8601
  std::vector<DeviceIdentity> devices;
  std::vector<Entry> entries;
};

// The exchanges of a recording in order, read as they are asked for.
class TESSERA_RECORDING_API ExchangeSource {
 public:
  virtual ~ExchangeSource() = default;
  virtual uint64_t Count() const = 0;
  // Whether any exchange is an open of the unit's node.
  virtual bool HasOpens() const = 0;
  // The next exchange: false after the last, or with *error set when the
  // file can no longer be read as it was when it was opened.
  virtual bool Next(Entry* entry, std::string* error) = 0;
};
// The exchanges of a session in memory.
TESSERA_RECORDING_API std::unique_ptr<ExchangeSource> ExchangesOf(std::vector<Entry> entries);

// Opens a recording for replay: checks all of it (in one pass that keeps
// nothing), fills `header` with everything but the exchanges, and gives the
// exchanges to be read in turn. Only a regular file of at most
// kMaxRecordingBytes is read. On failure returns false with one line that
// names the file, the place and what is wrong.
TESSERA_RECORDING_API bool OpenSession(const std::string& path, Session* header,
                                       std::unique_ptr<ExchangeSource>* exchanges, std::string* error);

// Only the session and its devices, as far as they can be had without
// reading the exchanges: the first line of version 2 (the rest unchecked),
// all of a version 1 file. For a host that needs to know the devices before
// it hands the file to a player, which checks all of it.
TESSERA_RECORDING_API bool ReadSessionHeader(const std::string& path, Session* header, std::string* error);

// The session as this build writes it (version 2), exchanges included.
TESSERA_RECORDING_API std::string WriteSession(const Session& session);
// Parses a recording. On failure returns false with a one-line reason that
// names the place (line and column, or the exchange) and what is wrong.
TESSERA_RECORDING_API bool ReadSession(const std::string& text, Session* session, std::string* error);
// A recording as it is made: each exchange goes to a spool beside the file
// (PATH.tessera-spool) as it comes, so memory does not grow with the
// session; each Write makes the file whole (the header's session and
// devices, every exchange so far, the closing line) beside PATH and renames
// it over PATH. The spool is removed with the writer.
class TESSERA_RECORDING_API SessionWriter {
 public:
  explicit SessionWriter(std::string path);
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // False, with the reason, when the spool cannot be written; the reason
  // stays, and every later Write fails with it.
  bool Add(const Entry& entry, std::string* error);
  // `header`'s own exchanges, if any, are not written.
  bool Write(const Session& header, std::string* error);
  uint64_t Count() const { return m_count; }

 private:
  std::string m_path, m_spool, m_error;
  FILE* m_file = nullptr;
  uint64_t m_count = 0;
};

// A whole recording into memory, exchanges included.
TESSERA_RECORDING_API bool LoadSession(const std::string& path, Session* session, std::string* error);
// Writes a new file beside `path` and renames it over `path`, so that a
// reader never sees a part; a path that is no regular file is refused.
TESSERA_RECORDING_API bool SaveSession(const std::string& path, const Session& session, std::string* error);

// Pass-code requests carry the secret (camera/Protocol.h); those bytes never
// reach the file.
TESSERA_RECORDING_API bool IsPasscodeRequest(const std::vector<uint8_t>& data);
// Zeroes and marks those bytes of `entry`.
TESSERA_RECORDING_API void MaskPasscode(Entry& entry);

// "0d 0e ** 00": two hex digits per byte, "**" for a masked one, no spaces
// when `spaced` is false.
TESSERA_RECORDING_API std::string HexBytes(const std::vector<uint8_t>& data, const std::vector<bool>& masked, bool spaced);
TESSERA_RECORDING_API std::string HexResult(int32_t result);  // "0x8007048F"

// The USB ids of a Windows-style device path ("...vid_3a7e&pid_6d12...") and
// the model letter of a supported product.
TESSERA_RECORDING_API void UsbIdsFromPath(const std::string& path, std::string* vendor, std::string* product);
TESSERA_RECORDING_API std::string ModelOf(const std::string& vendor, const std::string& product);

}  // namespace tessera::recording
