// The session file: writing and reading it back, damaged and newer files,
// pass-code masking, and the player's comparison, reports and timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording/SessionFile.h"
#include "recording/SessionPlayer.h"

using namespace tessera::recording;

namespace {

// Builds a 52-byte buffer whose front holds the given values and whose rest is zero. Each value is
// cut to a byte, and the index is not checked, so the list must hold at most 52 values.
std::vector<uint8_t> Message(std::initializer_list<int> head) {
  std::vector<uint8_t> m(52, 0);
  size_t i = 0;
  for (int v : head) m[i++] = static_cast<uint8_t>(v);
  return m;
}

// Makes a get or set exchange on node 2. Device and timing keep the defaults of Entry, so a test
// that needs others sets them on the result.
Entry Property(EntryKind kind, uint32_t selector, std::vector<uint8_t> data, int32_t result = 0) {
  Entry e;
  e.kind = kind;
  e.selector = selector;
  e.node = 2;
  e.data = std::move(data);
  // One flag per data byte, none of them masked yet. The size comes from e.data because data has
  // just been moved from, and the same holds for returned below.
  e.masked.assign(e.data.size(), false);
  e.returned = static_cast<uint32_t>(e.data.size());
  e.result = result;
  return e;
}

// Makes an entry that carries no bytes. For an Open the caller still has to set the node, and the
// result where it should be a failure.
Entry Event(EntryKind kind) {
  Entry e;
  e.kind = kind;
  return e;
}

DeviceIdentity Camera() {
  DeviceIdentity d;
  d.displayName = "\\\\?\\usb#vid_3a7e&pid_6d17&mi_03#7&1f2e3d4c&0&0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  // The vendor and product come out of the path itself: "vid_3a7e&pid_6d17" gives "3a7e" and
  // "6d17". ModelOf needs both, so this has to run first; for this pair the tests expect model
  // "B".
  UsbIdsFromPath(d.displayName, &d.usbVendor, &d.usbProduct);
  d.model = ModelOf(d.usbVendor, d.usbProduct);
  d.pins = {"input", "output"};
  d.nodes = {"{DFF229E6-F70F-11D0-B917-00A0C9223196}", "{4F7C6A31-2B0E-4D55-9A11-3E7A6D120003}"};
  d.hasExtensionUnit = true;
  d.extensionUnit.node = 1;
  // The unit's node is an index into nodes, so node and guid have to be changed together.
  d.extensionUnit.guid = d.nodes[1];
  d.extensionUnit.unitId = 4;
  d.extensionUnit.controlLength = 52;
  return d;
}

// A time request and its reply, as one export call makes them.
Session TimeSession() {
  // The order is enable, disable, set, get, at indexes 0 to 3. Many tests pick entries by these
  // indexes, or expect reports such as "exchange 3 of 4", so an entry added or moved here changes
  // what they must expect.
  Session s;
  s.host = "tessera test";
  s.library = "1.2.3";
  s.created = "2026-12-23T05:00:00Z";
  s.devices.push_back(Camera());
  s.entries.push_back(Event(EntryKind::Enable));
  s.entries.push_back(Event(EntryKind::Disable));
  // Byte 0 is the length of the text, 19 characters. The text starts at byte 12 and so fills bytes
  // 12 to 30; a longer text needs a new first byte.
  std::vector<uint8_t> request = Message({19, 13, 0, 0});
  const std::string text = "2026-12-23 05:00:00";
  for (size_t i = 0; i < text.size(); ++i) request[12 + i] = static_cast<uint8_t>(text[i]);
  s.entries.push_back(Property(EntryKind::Set, 14, request));
  s.entries.push_back(Property(EntryKind::Get, 1, Message({0, 13})));
  // Start times become 0, 100, 200 and 300, durations 0, 10, 20 and 30. The values differ so that
  // a mixed-up entry shows, and the timing test counts on the zero at the front.
  for (size_t i = 0; i < s.entries.size(); ++i) {
    s.entries[i].atUs = 100 * i;
    s.entries[i].tookUs = 10 * i;
  }
  return s;
}

// An exchange line of exactly `length` bytes, padded by a member no build reads.
std::string PaddedExchange(size_t length) {
  const std::string head = R"({"at": 0, "op": "enable", "result": 0, "pad": ")", tail = "\"}";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(SessionFile, WritesAndReadsBackEveryField) {
  Session s = TimeSession();
  // A second device with almost everything at its default, so the file also has to carry a device
  // without an extension unit. Its name holds a non-ASCII letter and quotes, which the writer has
  // to escape or encode in a way the reader undoes.
  s.devices.push_back(DeviceIdentity{});
  s.devices[1].displayName = "Webcam \u00e9 \"front\"";
  s.devices[1].pins = {"output"};
  Entry masked = Property(EntryKind::Set, 14, Message({4, 13, 0, 2, 0, 0, 0, 0, 13}), static_cast<int32_t>(0x8007001F));
  MaskPasscode(masked);
  masked.device = 1;
  // Differs from the 52 bytes of data, so the count has to be stored in the file; a reader that
  // took it from the length of the bytes would fail below.
  masked.returned = 7;
  s.entries.push_back(masked);
  Entry open = Event(EntryKind::Open);
  open.node = 3;
  open.result = static_cast<int32_t>(0x80070005);
  s.entries.push_back(open);

  const std::string text = WriteSession(s);
  Session back;
  std::string error;
  ASSERT_TRUE(ReadSession(text, &back, &error)) << error;
  // Writing the session read back must give the same text, which also covers written fields that
  // have no check of their own below.
  EXPECT_EQ(WriteSession(back), text);
  EXPECT_EQ(back.host, "tessera test");
  EXPECT_EQ(back.library, "1.2.3");
  ASSERT_EQ(back.devices.size(), 2u);
  EXPECT_EQ(back.devices[0].usbVendor, "3a7e");
  EXPECT_EQ(back.devices[0].usbProduct, "6d17");
  EXPECT_EQ(back.devices[0].model, "B");
  EXPECT_EQ(back.devices[0].extensionUnit.unitId, 4);
  EXPECT_EQ(back.devices[1].displayName, "Webcam \u00e9 \"front\"");
  EXPECT_FALSE(back.devices[1].hasExtensionUnit);
  // Four entries from TimeSession, then the masked request at index 4 and the open at index 5.
  ASSERT_EQ(back.entries.size(), 6u);
  EXPECT_EQ(back.entries[5].kind, EntryKind::Open);
  EXPECT_EQ(back.entries[5].node, 3u);
  EXPECT_EQ(back.entries[5].result, static_cast<int32_t>(0x80070005));
  EXPECT_EQ(back.entries[3].tookUs, 30u);
  const Entry& e = back.entries[4];
  EXPECT_EQ(e.device, 1u);
  EXPECT_EQ(e.result, static_cast<int32_t>(0x8007001F));
  EXPECT_EQ(e.returned, 7u);
  // The mask covers byte 0 and bytes 12 to 27. These lines test both edges of that range: 11 and
  // 28 stay unmasked.
  EXPECT_TRUE(e.masked[0] && e.masked[12] && e.masked[27]);
  EXPECT_FALSE(e.masked[1] || e.masked[11] || e.masked[28]);
  EXPECT_EQ(e.data[8], 13);
  // A masked byte is written as "**" in place of its two hex digits. Here that is byte 0 masked,
  // bytes 1 to 3 as 0d0002, four zeros, byte 8 as 0d, three zeros, then the mask again from byte
  // 12.
  EXPECT_NE(text.find("\"bytes\":\"**0d0002000000000d000000********"), std::string::npos) << text;
}

TEST(SessionFile, AnOlderMinimalFileLoadsWithDefaults) {
  // Version 1 as a person might write it: optional members left out.
  const char* text = R"({"format": "tessera-session", "version": 1,
    "devices": [{"displayName": "cam", "nodes": ["{DFF229E6-F70F-11D0-B917-00A0C9223196}"]}],
    "exchanges": [{"at": 5, "op": "get", "selector": 1, "node": 0, "bytes": "00 0f", "result": -1},
                  {"at": 9, "op": "enable", "result": 0},
                  {"at": 12, "op": "disable", "result": -2147483648}]})";
  Session s;
  std::string error;
  ASSERT_TRUE(ReadSession(text, &s, &error)) << error;
  // The file names no pins, so the reader fills in this pair.
  EXPECT_EQ(s.devices[0].pins, (std::vector<std::string>{"input", "output"}));
  // The file has "00 0f" with a space between the bytes, while the writer packs the digits
  // together; the reader takes both.
  EXPECT_EQ(s.entries[0].data, (std::vector<uint8_t>{0x00, 0x0F}));
  EXPECT_EQ(s.entries[0].result, -1);
  EXPECT_EQ(s.entries[0].tookUs, 0u);
  EXPECT_EQ(s.entries[1].kind, EntryKind::Enable);
  EXPECT_EQ(s.entries[2].result, INT32_MIN);  // any signed 32-bit result, its minimum included
}

// Files just inside each limit, and in the forms an editor or another system
// leaves them, are read.
TEST(SessionFile, FilesJustInsideTheirLimitsAreRead) {
  const std::string v1 = R"({"format": "tessera-session", "version": 1, "devices": [{"displayName": "c", "nodes": []}], "exchanges": [)";
  const std::string v2 = R"({"format": "tessera-session", "version": 2, "devices": [{"displayName": "c", "nodes": []}]})" "\n";
  auto enable = [&v1](const std::string& result) {
    return v1 + R"({"at": 0, "op": "enable", "result": )" + result + "}]}";
  };
  std::string crlf;
  for (char c : WriteSession(TimeSession())) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::string text;
    size_t exchanges;
    int32_t lastResult;
  } cases[] = {
      {crlf + "\r\n", 4, 0},  // CRLF line ends, and a blank line after the closing line
      {v2 + PaddedExchange(kMaxLineBytes) + "\n{\"exchanges\": 1}\n", 1, 0},
      {v1 + PaddedExchange(kMaxLineBytes + 1) + "]}", 1, 0},  // version 1 on one line: no line limit
      // 32 levels within an exchange: the exchange and 31 lists in a member.
      {v1 + R"({"at": 0, "op": "enable", "result": 0, "x": )" + std::string(31, '[') + std::string(31, ']') + "}]}", 1, 0},
      {R"({"format": "tessera-session", "version": 2, "devices": [{"displayName": "c", "nodes": ["n"], )"
       R"("extensionUnit": {"node": 0, "unitId": 255, "controlLength": 65535}}]})" "\n"
       R"({"at": 0, "op": "get", "selector": 4294967295, "node": 0, "bytes": "", "returned": 4294967295, "result": 0})"
       "\n{\"exchanges\": 1}\n",
       1, 0},
      {enable(R"("0xFFFFFFFF")"), 1, -1},
      {enable(R"("0X7fffffff")"), 1, INT32_MAX},
      {enable("4294967295"), 1, -1},
  };
  for (const Case& c : cases) {
    Session s;
    std::string error;
    ASSERT_TRUE(ReadSession(c.text, &s, &error)) << c.text.substr(0, 120) << "\n got: " << error;
    ASSERT_EQ(s.entries.size(), c.exchanges) << c.text.substr(0, 120);
    EXPECT_EQ(s.entries.back().result, c.lastResult) << c.text.substr(0, 120);
  }
}

TEST(SessionFile, DamagedOrNewerFilesGiveAClearError) {
  const std::string head = R"({"format": "tessera-session", "version": 1, "devices": [{"displayName": "c", "nodes": []}], "exchanges": [)";
  const std::string v2 = R"({"format": "tessera-session", "version": 2, "devices": [{"displayName": "c", "nodes": []}]})" "\n";
  auto with = [&head](const std::string& exchange) { return head + exchange + "]}"; };
  auto unit = [](const std::string& members) {
    return R"({"format": "tessera-session", "version": 2, "devices": [{"displayName": "c", "nodes": ["n"], )"
           R"("extensionUnit": {)" + members + "}}]}\n{\"exchanges\": 0}\n";
  };
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "line 1, column 1: the recording ends early"},
      {"{\"format\": \"tessera-session\",\n \"version\": 1,", "line 2, column 15: the recording ends early"},
      {"[1, 2]", "not a tessera session recording"},
      {R"({"format": "other", "version": 1})", "not a tessera session recording"},
      {R"({"format": "tessera-session", "devices": [], "exchanges": []})", "\"version\" is missing"},
      {R"({"format": "tessera-session", "version": "1", "devices": [], "exchanges": []})", "\"version\" is missing or not a whole number"},
      {R"({"format": "tessera-session", "version": 3, "devices": [], "exchanges": []})",
       "format version 3 is newer than this build reads (up to 2)"},
      {R"({"format": "tessera-session", "version": 1, "exchanges": []})", "\"devices\" is missing"},
      {with(R"({"at": 0, "op": "set", "selector": 14, "node": 0, "bytes": "0g", "result": 0})"),
       "exchange 1: \"bytes\": byte 0 is not two hex digits"},
      {with(R"({"at": 0, "op": "set", "selector": 14, "node": 0, "bytes": "0", "result": 0})"), "odd number of hex digits"},
      {with(R"({"at": 0, "op": "poke", "result": 0})"), "exchange 1: unknown \"op\" \"poke\""},
      {with(R"({"at": 0, "op": "open", "result": 0})"), "exchange 1: \"node\" is missing"},
      {with(R"({"at": 0, "device": 1, "op": "enable", "result": 0})"), "\"device\" 1 is not a recorded device"},
      {with(R"({"at": 0, "op": "enable"})"), "exchange 1: \"result\" is missing"},
      {with(R"({"at": 0, "op": "enable", "result": "0x1234567890"})"), "\"result\" must be a 32-bit value"},
      {with(R"({"at": 0, "op": "enable", "result": "0x123456789"})"), "exchange 1: \"result\" must be a 32-bit value"},
      {with(R"({"at": 0, "op": "enable", "result": "0x"})"), "exchange 1: \"result\" must be a 32-bit value"},
      {with(R"({"at": 0, "op": "enable", "result": 4294967296})"), "exchange 1: \"result\" must be a 32-bit value"},
      {with(R"({"at": 0, "op": "enable", "result": -2147483649})"), "exchange 1: \"result\" must be a 32-bit value"},
      {with(R"({"at": 0, "op": "set", "selector": 14, "node": 0, "bytes": "*0", "result": 0})"),
       "exchange 1: \"bytes\": byte 0 is not two hex digits or \"**\""},
      {with(R"({"at": 0, "op": "set", "selector": 14, "node": 0, "bytes": "00**0*", "result": 0})"),
       "exchange 1: \"bytes\": byte 2 is not two hex digits or \"**\""},
      {with(R"({"at": 0, "op": "set", "selector": -1, "node": 0, "bytes": "", "result": 0})"), "\"selector\" must be a whole number"},
      {with(R"({"at": 1.5, "op": "enable", "result": 0})"), "\"at\" must be a whole number"},
      {with(R"({"at": 0, "op": "enable", "result": 0} {)"), "unexpected '{'; expected ']'"},
      {head + "\"\\q\"]}", "invalid string: forbidden character after backslash"},
      {head + "\"a\tb\"]}", "invalid string: control character U+0009"},
      {with("") + " x", "expected end of input"},
      {std::string(5000, '[') + std::string(5000, ']'), "no object at the top"},
      {with(std::string(100, '[') + std::string(100, ']')), "nested too deeply"},
      // 32 levels within an exchange are read (and found not to be one), 33 are not.
      {with(std::string(32, '[') + std::string(32, ']')), "exchange 1: must be an object"},
      {with(std::string(33, '[') + std::string(33, ']')), "nested too deeply"},
      // Members this build does not know are passed over, however deep.
      {R"({"later": )" + std::string(5000, '[') + std::string(5000, ']') + "}", "\"format\" is not"},
      // One exchange a line (version 2): the line names the place.
      {v2 + R"({"at": 0, "op": "enable", "result": 0)" "\n", "line 2, column 38: the recording ends early"},
      {v2 + R"({"at": 0, "op": "poke", "result": 0})" "\n{\"exchanges\": 1}\n", "exchange 1: unknown \"op\" \"poke\""},
      {v2 + R"({"at": 0, "op": "enable", "result": 0})" "\n", "line 3: the recording ends early (no closing"},
      {v2 + R"({"at": 0, "op": "enable", "result": 0})" "\n{\"exchanges\": 2}\n", "the closing line counts 2 exchanges, the recording holds 1"},
      {v2 + "{\"exchanges\": 0}\n{\"at\": 0}\n", "line 3: text after the end of the recording"},
      {R"({"format": "tessera-session", "version": 2, "devices": {}})" "\n{\"exchanges\": 0}\n", "line 1: \"devices\" must be a list"},
      {unit(R"("node": 1)"), "line 1: device 0, extensionUnit: \"node\" is not one of the device's nodes"},
      {unit(R"("node": 0, "unitId": 256)"), "extensionUnit: \"unitId\" must be a whole number from 0 to 255"},
      {unit(R"("node": 0, "controlLength": 65536)"),
       "extensionUnit: \"controlLength\" must be a whole number from 0 to 65535"},
      {with(R"({"at": 0, "op": "get", "selector": 4294967296, "node": 0, "bytes": "", "result": 0})"),
       "exchange 1: \"selector\" must be a whole number from 0 to 4294967295"},
      {with(R"({"at": 0, "op": "get", "selector": 1, "node": 0, "bytes": "", "returned": 4294967296, "result": 0})"),
       "exchange 1: \"returned\" must be a whole number from 0 to 4294967295"},
      // A line is read up to 1 MiB, in pieces smaller than that.
      {v2 + PaddedExchange(kMaxLineBytes + 1) + "\n{\"exchanges\": 1}\n", "line 2: longer than 1048576 bytes"},
      {R"({"format": "tessera-session", "version": 2, "devices": [{"displayName": ")" + std::string(kMaxLineBytes, 'x') +
           "\", \"nodes\": []}]}\n{\"exchanges\": 0}\n",
       "line 1: longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    Session s;
    std::string error;
    EXPECT_FALSE(ReadSession(c.text, &s, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << "for " << c.text.substr(0, 80) << "\n got: " << error;
  }
}

TEST(SessionFile, EveryTruncationOfAFileIsRefused) {
  const std::string text = WriteSession(TimeSession());
  // n is the number of bytes kept, starting with the empty file. The bound is written as n + 1
  // because size() - 1 would wrap round to a huge number if the text were empty.
  for (size_t n = 0; n + 1 < text.size(); ++n) {
    // Once only spaces or newlines are cut off, the recording is still whole and no refusal can be
    // expected, so the loop has to end here.
    if (text.find_first_not_of(" \n", n) == std::string::npos) break;  // only white space is cut
    Session s;
    std::string error;
    EXPECT_FALSE(ReadSession(text.substr(0, n), &s, &error)) << n;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SessionFile, AMissingFileIsNamed) {
  Session s;
  std::string error;
  EXPECT_FALSE(LoadSession("/nonexistent/recording.json", &s, &error));
  EXPECT_EQ(error, "recording /nonexistent/recording.json: No such file or directory");
  EXPECT_FALSE(SaveSession("/nonexistent/recording.json", s, &error));
  EXPECT_EQ(error, "cannot write the recording /nonexistent/recording.json: No such file or directory");
  // This path exists, unlike the ones above, so the refusal has to come from the kind of file and
  // not from a failed lookup.
  EXPECT_FALSE(SaveSession("/dev/full", s, &error));
  EXPECT_EQ(error, "cannot write the recording /dev/full: it is not a regular file");
  EXPECT_FALSE(LoadSession("/dev/zero", &s, &error));  // read for ever, were it read
  EXPECT_EQ(error, "recording /dev/zero: is not a regular file");
}

// A file's size is judged before a byte is read: one past the limit of its
// layout is refused at once, a file of the limit itself is read (sparse files
// here, so nothing is written; their zeros are no recording).
TEST(SessionFile, FilesOverTheirLimitAreRefusedUnread) {
  const struct {
    uint64_t size;
    std::string reason;
  } cases[] = {
      {kMaxVersion1Bytes + 1, "a file in the layout of version 1 is read up to 64 MiB"},
      {kMaxRecordingBytes + 1, "more than the 16 GiB a recording may hold"},
      {kMaxVersion1Bytes, "line 1, column 1: "},
      {kMaxRecordingBytes, "a file in the layout of version 1 is read up to 64 MiB"},  // its first line is too long
  };
  for (const auto& c : cases) {
    char path[] = "/tmp/tessera-recording-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
    close(fd);
    Session s;
    std::unique_ptr<ExchangeSource> exchanges;
    std::string error;
    EXPECT_FALSE(OpenSession(path, &s, &exchanges, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    unlink(path);
  }
}

namespace {
std::string Slurp(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}
void Spill(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}
// `text` compressed as gzip makes it.
std::string Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
bool IsGzip(const std::string& bytes) {
  return bytes.size() > 2 && static_cast<uint8_t>(bytes[0]) == 0x1f && static_cast<uint8_t>(bytes[1]) == 0x8b;
}
}  // namespace

// A name ending in .gz is written compressed (by SaveSession and by the
// writer of a recording in progress); any file is read compressed or not by
// its first bytes, whatever its name, and with the same checks.
TEST(SessionFile, CompressedRecordingsAreWrittenByNameAndReadByContent) {
  char dir[] = "/tmp/tessera-gz-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const Session s = TimeSession();
  const std::string plain = WriteSession(s);
  std::string error;

  const struct {
    std::string name;
    bool compressed;
  } written[] = {{"a.jsonl.gz", true}, {"a.jsonl", false}, {"a.json", false}, {"a.gz.jsonl", false}};
  for (const auto& w : written) {
    const std::string path = d + "/" + w.name;
    ASSERT_TRUE(SaveSession(path, s, &error)) << error;
    EXPECT_EQ(IsGzip(Slurp(path)), w.compressed) << w.name;
    Session back;
    ASSERT_TRUE(LoadSession(path, &back, &error)) << w.name << ": " << error;
    EXPECT_EQ(WriteSession(back), plain) << w.name;
  }

  // The writer of a recording as it is made: its spool goes into the gzip stream.
  {
    SessionWriter writer(d + "/spooled.jsonl.gz");
    for (const Entry& e : s.entries) ASSERT_TRUE(writer.Add(e, &error)) << error;
    Session header = s;
    header.entries.clear();
    ASSERT_TRUE(writer.Write(header, &error)) << error;
  }
  const std::string spooled = Slurp(d + "/spooled.jsonl.gz");
  ASSERT_TRUE(IsGzip(spooled));
  Session back;
  ASSERT_TRUE(LoadSession(d + "/spooled.jsonl.gz", &back, &error)) << error;
  EXPECT_EQ(WriteSession(back), plain);

  // Read by content: a compressed file of any name, version 1 included.
  const char* version1 = R"({"format": "tessera-session", "version": 1,
    "devices": [{"displayName": "cam", "nodes": ["{DFF229E6-F70F-11D0-B917-00A0C9223196}"]}],
    "exchanges": [{"at": 9, "op": "enable", "result": 0}]})";
  const struct {
    std::string name, bytes;
    size_t entries;
  } read[] = {
      {"renamed.json", spooled, s.entries.size()},
      {"renamed", spooled, s.entries.size()},
      {"old.json.gz", Gzip(version1), 1},
      {"old", Gzip(version1), 1},
  };
  for (const auto& r : read) {
    Spill(d + "/" + r.name, r.bytes);
    Session got;
    ASSERT_TRUE(LoadSession(d + "/" + r.name, &got, &error)) << r.name << ": " << error;
    EXPECT_EQ(got.entries.size(), r.entries) << r.name;
  }

  // Refused as a plain file would be, or for what only a compressed one can have.
  const std::string bigVersion1 = std::string(version1).substr(0, std::string(version1).size() - 2) + std::string(kMaxVersion1Bytes, ' ') + "]}";
  const struct {
    std::string name, bytes, reason;
  } refused[] = {
      {"cut-header.gz", spooled.substr(0, 12), "ends early"},
      {"cut-middle.gz", spooled.substr(0, spooled.size() / 2), "ends early"},
      {"cut-trailer.gz", spooled.substr(0, spooled.size() - 4), "ends early"},
      {"bad-stream.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage-not-deflate", 29), "cannot be uncompressed"},
      {"big-version1.gz", Gzip(bigVersion1), "holds more than 64 MiB uncompressed"},
  };
  for (const auto& r : refused) {
    Spill(d + "/" + r.name, r.bytes);
    Session got;
    EXPECT_FALSE(LoadSession(d + "/" + r.name, &got, &error)) << r.name;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
  }
  std::string rm = "rm -rf " + d;
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

// The exchanges are read from the file as they are played, not held: a
// file damaged after it was opened is found where the damage is, and the
// replay stops there with the reason.
TEST(SessionFile, ARecordingIsReadAsItIsPlayed) {
  char path[] = "/tmp/tessera-recording-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Enough exchanges that the last lie well beyond what a read buffers.
  Session session = TimeSession();
  // A copy is needed, because session.entries is cleared next, and a vector may not insert a range
  // of its own elements.
  const std::vector<Entry> call = session.entries;
  session.entries.clear();
  for (int i = 0; i < 1000; ++i) session.entries.insert(session.entries.end(), call.begin(), call.end());
  std::string error;
  ASSERT_TRUE(SaveSession(path, session, &error)) << error;
  Session header;
  std::unique_ptr<ExchangeSource> exchanges;
  ASSERT_TRUE(OpenSession(path, &header, &exchanges, &error)) << error;
  // Opening fills in the devices and leaves the entries empty; the exchanges come one by one from
  // the source, which already knows their count.
  EXPECT_TRUE(header.entries.empty());
  EXPECT_EQ(exchanges->Count(), 4000u);
  {
    // The line of exchange 3999 (the file's line 4000) is spoiled in place.
    const std::string text = WriteSession(session);
    size_t at = 0;
    for (int line = 1; line < 4000; ++line) at = text.find('\n', at) + 1;
    // Mode "r+" writes into the existing file without emptying it; "w" would destroy the 3998
    // exchanges that still have to play.
    FILE* f = std::fopen(path, "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    // Overwrites 11 characters and adds no newline, so the lines after it keep their numbers. The
    // close below flushes the change before the player reads that far.
    std::fputs("{\"at\": oops", f);
    std::fclose(f);
  }
  // The devices alone come from the first line, whatever follows it.
  Session devicesOnly;
  ASSERT_TRUE(ReadSessionHeader(path, &devicesOnly, &error)) << error;
  ASSERT_EQ(devicesOnly.devices.size(), 1u);
  EXPECT_EQ(devicesOnly.devices[0].model, "B");
  // The player takes over both the header and the source. From here the requests come from
  // session, the copy still in memory.
  SessionPlayer player(std::move(header), std::move(exchanges));
  for (int i = 0; i < 3998; ++i) {
    const Entry& e = session.entries[static_cast<size_t>(i)];
    // A copy, because the player needs a writable buffer: on a get it puts the recorded reply
    // there.
    std::vector<uint8_t> buffer = e.data;
    uint32_t returned;
    if (e.kind == EntryKind::Enable || e.kind == EntryKind::Disable) {
      ASSERT_EQ(player.Notification(0, e.kind == EntryKind::Enable), 0) << i;
    } else {
      ASSERT_EQ(player.Property(0, e.kind == EntryKind::Set, e.selector, e.node, buffer.data(), 52, &returned), 0);
    }
  }
  // Exchange 3999 has index 3998, and 3998 % 4 is 2, the set in each group of four. The request
  // itself is right, so the missing answer can only come from the damaged line.
  std::vector<uint8_t> request = call[2].data;
  uint32_t returned;
  EXPECT_EQ(player.Property(0, true, 14, 2, request.data(), 52, &returned), kNoAnswer);
  EXPECT_NE(player.Deviation().find("exchange 3999 of 4000: the recording cannot be read there (line 4000, column"),
            std::string::npos) << player.Deviation();
  unlink(path);
}

TEST(SessionFile, OnlyPasscodeRequestsAreMasked) {
  // The pass-code cases differ from the others in the bytes at 1 to 3: 13, 0, and then 2 or 3.
  // Byte 0 is only a length and decides nothing, and a buffer that ends before the pass-code field
  // is not taken for such a request.
  struct Case {
    std::vector<uint8_t> data;
    bool passcode;
  } cases[] = {
      {Message({4, 13, 0, 2}), true},   // verify
      {Message({4, 13, 0, 3}), true},   // set
      {Message({19, 13, 0, 0}), false}, // time
      {Message({0, 13, 0, 5}), false},  // debug logs
      {Message({52, 8, 1, 2}), false},  // pull information
      {std::vector<uint8_t>{4, 13, 0, 2}, false},  // too short to carry the field
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPasscodeRequest(c.data), c.passcode);
  }
  Entry e = Property(EntryKind::Set, 14, Message({4, 13, 0, 2, 0, 0, 0, 0, 13}));
  // Fills everything from byte 12 on with a value other than zero, so that a cleared byte can be
  // told from one left alone.
  for (int i = 12; i < 52; ++i) e.data[i] = 0xAA;
  MaskPasscode(e);
  for (size_t i = 0; i < 52; ++i) {
    // Byte 0 is masked as well as the 16 bytes of the field, since it holds the length of the
    // code. Masked bytes are also zeroed, so the code is gone from the entry itself and not just
    // flagged.
    bool masked = i == 0 || (i >= 12 && i < 28);
    EXPECT_EQ(e.masked[i], masked) << i;
    if (masked) {
      EXPECT_EQ(e.data[i], 0) << i;
    }
  }
  EXPECT_EQ(e.data[8], 13);
  EXPECT_EQ(e.data[28], 0xAA);
}

TEST(SessionPlayer, TheFirstDeviationIsReportedAndTheCameraStopsAnswering) {
  SessionPlayer player(TimeSession());
  EXPECT_EQ(player.Notification(0, true), 0);
  EXPECT_EQ(player.Notification(0, false), 0);
  std::vector<uint8_t> request = TimeSession().entries[2].data;
  request[30] = '1';  // the last digit of the time
  uint32_t returned = 99;
  EXPECT_EQ(player.Property(0, true, 14, 2, request.data(), 52, &returned), kNoAnswer);
  EXPECT_EQ(returned, 0u);
  const std::string report = player.Deviation();
  EXPECT_NE(report.find("exchange 3 of 4, byte 30"), std::string::npos) << report;
  EXPECT_NE(report.find("expected: set selector 14, node 2, 52 bytes: 13 0d 00 00 00 00 00 00 00 00 00 00 32 30"),
            std::string::npos) << report;
  EXPECT_NE(report.find("got:      set selector 14, node 2, 52 bytes: 13 0d"), std::string::npos) << report;
  EXPECT_NE(report.find("3a 30 31 00"), std::string::npos) << report;  // ":01" where ":00" was recorded
  std::vector<uint8_t> reply(52, 0xEE);
  EXPECT_EQ(player.Property(0, false, 1, 2, reply.data(), 52, &returned), kNoAnswer);
  EXPECT_EQ(reply[0], 0xEE);  // nothing answered
  EXPECT_EQ(player.Notification(0, true), kNoAnswer);
  EXPECT_EQ(player.Played(), 2u);
  EXPECT_EQ(player.Deviation(), report);  // the first deviation stays the one reported
}

TEST(SessionPlayer, RequestsThatDifferOutsideTheBytesAreDeviationsToo) {
  // Each case changes one thing from the recorded request, which is a set of selector 14 on node 2
  // with 52 bytes.
  struct Case {
    bool isSet;
    uint32_t selector, node, length;
    std::string expect;
  } cases[] = {
      {false, 14, 2, 52, "got:      get selector 14"},  // a get where a set was recorded
      {true, 15, 2, 52, "got:      set selector 15"},
      {true, 14, 3, 52, "node 3"},
      {true, 14, 2, 51, "51 bytes"},
  };
  for (const Case& c : cases) {
    Session s = TimeSession();
    // Drops the enable and the disable, so the set is exchange 1 of 2 and needs no notifications
    // first.
    s.entries.erase(s.entries.begin(), s.entries.begin() + 2);
    SessionPlayer player(s);
    std::vector<uint8_t> buffer = s.entries[0].data;
    uint32_t returned;
    EXPECT_EQ(player.Property(0, c.isSet, c.selector, c.node, buffer.data(), c.length, &returned), kNoAnswer);
    // The colon directly after the count matters: there is no "byte N" here, as the difference is
    // not in the data.
    EXPECT_NE(player.Deviation().find("exchange 1 of 2:"), std::string::npos) << player.Deviation();
    EXPECT_NE(player.Deviation().find(c.expect), std::string::npos) << player.Deviation();
  }
}

TEST(SessionPlayer, MaskedBytesAreNotComparedAndNeverShown) {
  Session s = TimeSession();
  // Byte 0 is 6, the length of the code below, which goes in from byte 12.
  std::vector<uint8_t> verify = Message({6, 13, 0, 2, 0, 0, 0, 0, 13});
  const std::string code = "s3cr3t";
  for (size_t i = 0; i < code.size(); ++i) verify[12 + i] = static_cast<uint8_t>(code[i]);
  Entry recorded = Property(EntryKind::Set, 14, verify);
  MaskPasscode(recorded);
  s.entries = {recorded, Property(EntryKind::Get, 1, Message({0, 13, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}))};
  {
    SessionPlayer player(s);
    // A different code of a different length. It departs from the recording at byte 0 and from
    // byte 12 on, all of it under the mask, so the player must accept it and go on to the recorded
    // reply.
    std::vector<uint8_t> other = Message({5, 13, 0, 2, 0, 0, 0, 0, 13, 0, 0, 0, 'o', 't', 'h', 'e', 'r'});
    uint32_t returned;
    EXPECT_EQ(player.Property(0, true, 14, 2, other.data(), 52, &returned), 0);
    std::vector<uint8_t> reply(52, 0);
    EXPECT_EQ(player.Property(0, false, 1, 2, reply.data(), 52, &returned), 0);
    EXPECT_EQ(reply[4], 0xFF);  // the recorded verdict
    EXPECT_EQ(player.Remaining(), 0u);
  }
  // A fresh player, because the one above has used up the recording.
  SessionPlayer player(s);
  verify[8] = 14;  // differs outside the field: the host's pass code stays hidden in the report
  uint32_t returned;
  EXPECT_EQ(player.Property(0, true, 14, 2, verify.data(), 52, &returned), kNoAnswer);
  const std::string report = player.Deviation();
  EXPECT_NE(report.find("byte 8"), std::string::npos) << report;
  EXPECT_EQ(report.find("73 33 63"), std::string::npos) << report;  // "s3c"
  // Bytes 8 to 11 are shown, then the mask begins at byte 12. The recording's mask is laid over
  // the host's bytes too, which is what keeps a code typed during the replay out of the report.
  EXPECT_NE(report.find("0e 00 00 00 ** **"), std::string::npos) << report;
}

TEST(SessionPlayer, OpensAreComparedWhereTheRecordingHasThem) {
  Session s = TimeSession();
  Entry open = Event(EntryKind::Open);
  open.node = 2;
  open.result = static_cast<int32_t>(0x80070005);
  s.entries.insert(s.entries.begin(), open);
  {
    SessionPlayer player(s);
    // A recorded failure is a normal answer: the host gets the same result, and the exchange
    // counts as played.
    EXPECT_EQ(player.Open(0, 2), static_cast<int32_t>(0x80070005));
    EXPECT_EQ(player.Played(), 1u);
  }
  {
    SessionPlayer player(s);
    EXPECT_EQ(player.Open(0, 3), kNoAnswer);
    EXPECT_NE(player.Deviation().find("expected: open node 2\n  got:      open node 3"), std::string::npos)
        << player.Deviation();
  }
  // With no opens in the recording there is nothing to compare, so an open succeeds and uses up no
  // exchange.
  SessionPlayer without(TimeSession());  // as a person might write one
  EXPECT_EQ(without.Open(0, 2), 0);
  EXPECT_EQ(without.Played(), 0u);
}

TEST(SessionPlayer, DisablesAHostNeverForwardsCanBePassedOver) {
  Session s = TimeSession();
  s.entries.insert(s.entries.begin(), Event(EntryKind::Disable));  // disable, enable, disable, set, get
  // Without the option the leading disable is a deviation when the host sends enable. With it the
  // player skips to the enable, and the disable after that is still matched when the host does
  // send it.
  for (bool unseen : {false, true}) {
    PlayerOptions options;
    options.unseenDisables = unseen;
    SessionPlayer player(s, options);
    EXPECT_EQ(player.Notification(0, true), unseen ? 0 : kNoAnswer);
    // This player has stopped answering, so the rest would only fail.
    if (!unseen) continue;
    EXPECT_EQ(player.Notification(0, false), 0);
    uint32_t returned;
    std::vector<uint8_t> request = s.entries[3].data;
    EXPECT_EQ(player.Property(0, true, 14, 2, request.data(), 52, &returned), 0);
    EXPECT_EQ(player.Deviation(), "");
  }
}

TEST(SessionPlayer, TheEndOfTheRecordingIsADeviation) {
  Session s = TimeSession();
  s.entries.resize(2);
  SessionPlayer player(s);
  player.Notification(0, true);
  player.Notification(0, false);
  std::vector<uint8_t> request = Message({0, 15, 1, 0});
  uint32_t returned;
  // The recording holds two exchanges, so the one asked for is number 3, one past the count.
  EXPECT_EQ(player.Property(0, true, 16, 2, request.data(), 52, &returned), kNoAnswer);
  EXPECT_NE(player.Deviation().find("exchange 3 of 2: the recording ends there"), std::string::npos)
      << player.Deviation();
}

TEST(SessionPlayer, TimingReproducesEachAnswersDelayOnlyWhenAsked) {
  for (bool timing : {false, true}) {
    std::vector<uint64_t> waits;
    PlayerOptions options;
    options.timing = timing;
    // Replaces the real wait with a note of its length, so the test takes no time. waits is
    // captured by reference and has to outlive the player, hence its place above.
    options.sleep = [&waits](uint64_t us) { waits.push_back(us); };
    Session s = TimeSession();
    SessionPlayer player(s, options);
    player.Notification(0, true);
    player.Notification(0, false);
    uint32_t returned;
    player.Property(0, true, 14, 2, s.entries[2].data.data(), 52, &returned);
    std::vector<uint8_t> reply(52);
    player.Property(0, false, 1, 2, reply.data(), 52, &returned);
    EXPECT_EQ(player.Deviation(), "");
    // The waits are the recorded durations and not the gaps between start times. The enable took
    // 0, so no wait is made for it and three remain; with timing off the sleep function is not
    // called at all.
    const std::vector<uint64_t> expected = timing ? std::vector<uint64_t>{10, 20, 30} : std::vector<uint64_t>{};
    EXPECT_EQ(waits, expected);
  }
}

// The spool beside a recording is made afresh: what stands at its name (a
// FIFO, which would hold the recording waiting for a reader, or a link,
// whose target would be written) is replaced, the link's target untouched.
TEST(SessionFile, TheSpoolIsMadeAfreshWhateverStandsAtItsName) {
  char dir[] = "/tmp/tessera_spool_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string target = d + "/target";
  std::FILE* f = std::fopen(target.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("kept", f);
  std::fclose(f);
  for (const char* what : {"fifo", "link"}) {
    SCOPED_TRACE(what);
    const std::string path = d + "/" + what + ".jsonl", spool = path + ".tessera-spool";
    ASSERT_EQ(std::string(what) == "fifo" ? mkfifo(spool.c_str(), 0600) : symlink(target.c_str(), spool.c_str()), 0);
    // On a thread of its own, let go if it hangs: a failure, not a stuck test.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> recorded = done->get_future();
    std::thread([path, done] {
      std::string result;
      {
        SessionWriter writer(path);
        std::string error;
        Session header;
        header.devices.push_back(Camera());
        const bool ok = writer.Add(Event(EntryKind::Enable), &error) && writer.Write(header, &error);
        result = ok ? "" : error;
      }  // the writer, and with it its spool, gone before the test looks at the folder
      done->set_value(result);
    }).detach();
    ASSERT_EQ(recorded.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the recording waits on what stands at its spool's name";
    EXPECT_EQ(recorded.get(), "");
    Session back;
    std::string error;
    ASSERT_TRUE(LoadSession(path, &back, &error)) << error;
    EXPECT_EQ(back.entries.size(), 1u);
  }
  EXPECT_EQ(Slurp(target), "kept");
  std::filesystem::remove_all(d);
}
