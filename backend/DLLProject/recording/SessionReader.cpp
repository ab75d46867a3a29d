// Reading a recording: its first line says which layout it is in (a first
// line that is a whole session of version 2 or later), and that layout's
// reader reads the rest, from memory or from a file.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "recording/SessionDocument.h"
#include "recording/SessionFile.h"
#include "recording/SessionLines.h"
#include "recording/SessionSchema.h"
#include "recording/SessionStream.h"

namespace tessera::recording {
namespace {

using io::FileInput;
using io::Input;
using io::LineReader;
using io::OpenRegular;
using io::ReadAllText;
using io::TextInput;
using schema::Json;

class VectorExchanges final : public ExchangeSource {
 public:
  explicit VectorExchanges(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    for (const Entry& e : m_entries) m_opens = m_opens || e.kind == EntryKind::Open;
  }
  uint64_t Count() const override { return m_entries.size(); }
  bool HasOpens() const override { return m_opens; }
  bool Next(Entry* entry, std::string*) override {
    if (m_next >= m_entries.size()) return false;
    *entry = std::move(m_entries[m_next++]);
    return true;
  }

 private:
  std::vector<Entry> m_entries;
  size_t m_next = 0;
  bool m_opens = false;
};
// The whole of a recording from `input`; `reopen` gives the same bytes again
// for the event reader of version 1.
// Exchanges go to `keep2` for version 2 (or nowhere) and to `keep1` for
// version 1, which is held in memory as it is read.
template <typename Reopen>
bool ReadAll(Input& input, Reopen reopen, uint64_t size, Session* session, std::vector<Entry>* keep2,
             std::vector<Entry>* keep1, uint64_t* count, bool* opens, std::string* error) {
  LineReader lines(input);
  std::string first;
  Json top;
  std::string unread;  // why the first line could not be read as a line
  if (lines.Next(&first, &unread) && lines::FirstLineIsHeader(first, &top)) {
    Session s;
    if (!lines::ReadHeaderLine(top, &s, error)) {
      *error = "line 1: " + *error;
      return false;
    }
    if (!lines::ReadVersion2(lines, &s, keep2, count, opens, error)) return false;
    *session = std::move(s);
    return true;
  }
  if (size > kMaxVersion1Bytes) {
    *error = "is " + std::to_string(size) + " bytes: a file in the layout of version 1 is read up to " +
             std::to_string(kMaxVersion1Bytes >> 20) + " MiB (record it again with this build)";
    return false;
  }
  Session s;
  if (!reopen(&s, error)) {
    // One value and more after it: the layout in lines, refused for its
    // first line's length rather than as a document it never was.
    if (!unread.empty() && error->find("expected end of input") != std::string::npos) *error = unread;
    return false;
  }
  *count = s.entries.size();
  *keep1 = std::move(s.entries);
  s.entries.clear();
  *session = std::move(s);
  return true;
}

}  // namespace

std::unique_ptr<ExchangeSource> ExchangesOf(std::vector<Entry> entries) {
  return std::make_unique<VectorExchanges>(std::move(entries));
}

bool ReadSession(const std::string& text, Session* session, std::string* error) {
  TextInput input(text);
  std::vector<Entry> entries;
  uint64_t count = 0;
  Session s;
  auto reopen = [&text](Session* into, std::string* why) { return document::ReadVersion1(text, into, why); };
  bool opens = false;
  if (!ReadAll(input, reopen, text.size(), &s, &entries, &entries, &count, &opens, error)) return false;
  s.entries = std::move(entries);
  *session = std::move(s);
  return true;
}

bool OpenSession(const std::string& path, Session* header, std::unique_ptr<ExchangeSource>* exchanges,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "recording " + path + ": " + why;
    return false;
  };
  uint64_t size = 0;
  std::string why;
  FILE* f = OpenRegular(path, &size, &why);
  if (!f) return fail(why);
  FileInput input(f);
  if (size > kMaxRecordingBytes) {
    return fail("is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxRecordingBytes >> 30) +
                " GiB a recording may hold");
  }
  std::vector<Entry> kept;
  uint64_t count = 0;
  bool version1 = false;
  auto reopen = [&](Session* into, std::string* reason) {
    version1 = true;
    if (!input.Compressed()) {
      std::rewind(f);
      return document::ReadVersion1(f, into, reason);
    }
    // Its uncompressed size is known only as it comes out.
    std::string text;
    if (!input.Rewind()) {
      *reason = input.Why().empty() ? "cannot be read" : input.Why();
      return false;
    }
    if (!ReadAllText(input, kMaxVersion1Bytes, &text, reason)) {
      if (input.Why().find("a recording may hold") != std::string::npos)
        *reason = "holds more than " + std::to_string(kMaxVersion1Bytes >> 20) +
                  " MiB uncompressed: a file in the layout of version 1 is read up to " +
                  std::to_string(kMaxVersion1Bytes >> 20) + " MiB (record it again with this build)";
      return false;
    }
    return document::ReadVersion1(text, into, reason);
  };
  // Version 2 is checked here and read again as it is played; version 1
  // is kept as it is read.
  Session s;
  bool opens = false;
  if (!ReadAll(input, reopen, size, &s, nullptr, &kept, &count, &opens, &why)) return fail(why);
  if (version1) {
    *exchanges = ExchangesOf(std::move(kept));
  } else {
    uint64_t reopened = 0;
    FILE* again = OpenRegular(path, &reopened, &why);
    if (!again) return fail(why);
    *exchanges = lines::FileExchanges(again, count, opens, s.devices.size());
  }
  *header = std::move(s);
  return true;
}

bool ReadSessionHeader(const std::string& path, Session* header, std::string* error) {
  uint64_t size = 0;
  std::string why;
  FILE* f = OpenRegular(path, &size, &why);
  if (!f) {
    *error = "recording " + path + ": " + why;
    return false;
  }
  {
    FileInput input(f);
    LineReader lines(input);
    std::string first, ignored;
    Json top;
    if (lines.Next(&first, &ignored) && lines::FirstLineIsHeader(first, &top)) {
      Session s;
      if (!lines::ReadHeaderLine(top, &s, &why)) {
        *error = "recording " + path + ": line 1: " + why;
        return false;
      }
      *header = std::move(s);
      return true;
    }
  }
  std::unique_ptr<ExchangeSource> exchanges;
  return OpenSession(path, header, &exchanges, error);
}

bool LoadSession(const std::string& path, Session* session, std::string* error) {
  Session s;
  std::unique_ptr<ExchangeSource> exchanges;
  if (!OpenSession(path, &s, &exchanges, error)) return false;
  Entry e;
  std::string why;
  while (exchanges->Next(&e, &why)) s.entries.push_back(std::move(e));
  if (!why.empty()) {
    *error = "recording " + path + ": " + why;
    return false;
  }
  *session = std::move(s);
  return true;
}

}  // namespace tessera::recording
