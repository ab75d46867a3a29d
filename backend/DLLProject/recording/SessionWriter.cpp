// Writing a recording as this build does (version 2): a first line with the
// session and its devices, one line per exchange, a last line with their
// number; compressed with gzip when the file's name ends in ".gz".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/RegularFile.h"
#include "recording/SessionFile.h"
#include "recording/SessionSchema.h"
#include "recording/SessionStream.h"

namespace tessera::recording {
namespace {

using io::Output;
using io::ReplaceWhole;
using schema::Dump;
using schema::OrderedJson;

bool WriteLines(Output& out, const Session& s) {
  auto put = [&out](const std::string& line) { return out.Put(line + "\n"); };
  if (!put(Dump(schema::HeaderJson(s)))) return false;
  for (const Entry& e : s.entries) {
    if (!put(Dump(schema::ExchangeJson(e)))) return false;
  }
  OrderedJson closing = OrderedJson::object();
  closing["exchanges"] = s.entries.size();
  return put(Dump(closing));
}

}  // namespace

std::string WriteSession(const Session& s) {
  std::string o = Dump(schema::HeaderJson(s)) + "\n";
  for (const Entry& e : s.entries) o += Dump(schema::ExchangeJson(e)) + "\n";
  OrderedJson closing = OrderedJson::object();
  closing["exchanges"] = s.entries.size();
  return o + Dump(closing) + "\n";
}

bool SaveSession(const std::string& path, const Session& session, std::string* error) {
  return ReplaceWhole(path, [&session](Output& out) { return WriteLines(out, session); }, error);
}

SessionWriter::SessionWriter(std::string path) : m_path(std::move(path)), m_spool(m_path + ".tessera-spool") {}

SessionWriter::~SessionWriter() {
  if (m_file) {
    std::fclose(m_file);
    files::Remove(m_spool);
  }
}

bool SessionWriter::Add(const Entry& entry, std::string* error) {
  if (m_error.empty() && !m_file) {
    // Made afresh: a FIFO at the name would hold the recording, and a link's
    // target would be written.
    const files::RegularFile spool = files::CreateFresh(m_spool);
    m_file = spool.stream;
    if (!m_file) m_error = "cannot write the recording " + m_path + ": " + std::strerror(spool.error);
  }
  if (m_error.empty()) {
    const std::string line = Dump(schema::ExchangeJson(entry)) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size()) {
      m_error = "cannot write the recording " + m_path + ": its spool " + m_spool + ": " + std::strerror(errno);
    }
  }
  if (!m_error.empty()) {
    *error = m_error;
    return false;
  }
  ++m_count;
  return true;
}

bool SessionWriter::Write(const Session& header, std::string* error) {
  if (!m_error.empty()) {
    *error = m_error;
    return false;
  }
  if (m_file && std::fflush(m_file) != 0) {
    *error = "cannot write the recording " + m_path + ": its spool " + m_spool + ": " + std::strerror(errno);
    return false;
  }
  const uint64_t count = m_count;
  FILE* spool = m_file;
  return ReplaceWhole(
      m_path,
      [&](Output& out) {
        const std::string first = Dump(schema::HeaderJson(header)) + "\n";
        bool ok = out.Put(first);
        if (spool) {
          std::rewind(spool);
          char buffer[65536];
          size_t n;
          while (ok && (n = std::fread(buffer, 1, sizeof buffer, spool)) > 0) ok = out.Put(buffer, n);
          ok = ok && !std::ferror(spool);
          std::fseek(spool, 0, SEEK_END);  // the next exchange goes after the last
        }
        OrderedJson closing = OrderedJson::object();
        closing["exchanges"] = count;
        const std::string last = Dump(closing) + "\n";
        return ok && out.Put(last);
      },
      error);
}

}  // namespace tessera::recording
