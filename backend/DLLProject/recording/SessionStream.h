// A recording's bytes: read from memory or from a regular file (through zlib
// when its first bytes say it is compressed) in lines of bounded length, and
// written whole beside a file, then renamed over it. Both stream through
// fixed buffers, so memory does not grow with the file.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "recording/SessionFile.h"

namespace tessera::recording::io {

class Input {
 public:
  virtual ~Input() = default;
  // Up to `size` bytes; 0 at the end or on failure (then Failed()).
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual bool Failed() const { return false; }
  // Why it failed, when it can say more than that it cannot be read.
  virtual std::string Why() const { return ""; }
};

class TextInput final : public Input {
 public:
  explicit TextInput(const std::string& text) : m_text(text) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, m_text.size() - m_at);
    std::memcpy(buffer, m_text.data() + m_at, n);
    m_at += n;
    return n;
  }

 private:
  const std::string& m_text;
  size_t m_at = 0;
};

// Whether the file's first bytes are gzip's (the stream is put back at its start).
bool IsCompressed(FILE* f);
// zlib on a file descriptor of its own, which gzclose closes.
gzFile OpenGzip(FILE* f, const char* mode);

// A recording's bytes, through zlib when the file is compressed; then the
// limit applies to what comes out, as it does to a plain file's size.
class FileInput final : public Input {
 public:
  explicit FileInput(FILE* f) : m_file(f) {
    if (!IsCompressed(f)) return;
    m_gz = OpenGzip(f, "rb");
    if (!m_gz) m_why = "cannot be read through zlib";
  }
  ~FileInput() override {
    if (m_gz) gzclose(m_gz);
    if (m_file) std::fclose(m_file);
  }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  size_t Read(char* buffer, size_t size) override {
    if (!m_why.empty()) return 0;
    if (!Compressed()) return std::fread(buffer, 1, size, m_file);
    const int n = gzread(m_gz, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    int err = Z_OK;
    const char* text = gzerror(m_gz, &err);
    if (n < 0 || (n == 0 && err != Z_OK)) {
      m_why = err == Z_BUF_ERROR ? "the compressed recording ends early" : std::string("cannot be uncompressed: ") + text;
      return 0;
    }
    m_out += static_cast<uint64_t>(n);
    if (m_out > m_limit) {
      m_why = "holds more than the " + Amount(m_limit) + " a recording may hold, uncompressed";
      return 0;
    }
    return static_cast<size_t>(n);
  }
  bool Failed() const override { return !m_why.empty() || std::ferror(m_file) != 0; }
  std::string Why() const override { return m_why; }
  bool Compressed() const { return m_gz != nullptr; }
  // A lower limit from here on (the layout of version 1), over all that came out.
  void Limit(uint64_t bytes) { m_limit = bytes; }
  // Back to the start, for the event reader of version 1.
  // A stream that failed stays failed, with its reason.
  bool Rewind() {
    if (Compressed() && gzrewind(m_gz) != 0) return false;
    if (!Compressed()) std::rewind(m_file);
    m_out = 0;
    m_why.clear();
    return true;
  }

 private:
  static std::string Amount(uint64_t bytes) {
    return bytes >= (1ull << 30) ? std::to_string(bytes >> 30) + " GiB" : std::to_string(bytes >> 20) + " MiB";
  }
  FILE* m_file;
  gzFile m_gz = nullptr;
  uint64_t m_out = 0;
  uint64_t m_limit = kMaxRecordingBytes;
  std::string m_why;
};

// A version 1 document from `input` for the event reader: at most `limit`
// bytes of it, in memory, as that layout is read whole anyway.
bool ReadAllText(FileInput& input, uint64_t limit, std::string* text, std::string* error);

// Only a regular file is a recording: a FIFO would hold the open until a
// writer comes, and a device such as /dev/zero never ends.
FILE* OpenRegular(const std::string& path, uint64_t* size, std::string* error);

// Lines of at most kMaxLineBytes, without their "\n" (or "\r\n").
class LineReader {
 public:
  explicit LineReader(Input& input) : m_input(input) {}
  // False at the end of the input, or with *error for an overlong line or a
  // failed read.
  bool Next(std::string* line, std::string* error) {
    line->clear();
    for (;;) {
      if (m_at == m_size) {
        m_size = m_input.Read(m_buffer, sizeof m_buffer);
        m_at = 0;
        if (m_size == 0) {
          if (m_input.Failed()) {
            *error = m_input.Why().empty() ? "cannot be read" : m_input.Why();
            return false;
          }
          if (line->empty()) return false;
          break;
        }
      }
      const char* start = m_buffer + m_at;
      const void* nl = std::memchr(start, '\n', m_size - m_at);
      size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : m_size - m_at;
      if (line->size() + n > kMaxLineBytes) {
        *error = "line " + std::to_string(m_line + 1) + ": longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
      }
      line->append(start, n);
      m_at += n + (nl ? 1 : 0);
      if (nl) break;
    }
    ++m_line;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  uint64_t LineNumber() const { return m_line; }

 private:
  Input& m_input;
  char m_buffer[65536];
  size_t m_at = 0, m_size = 0;
  uint64_t m_line = 0;
};

// Where a recording's bytes go: the file itself, or zlib's stream into it.
class Output {
 public:
  explicit Output(FILE* f, gzFile g = nullptr) : m_file(f), m_gz(g) {}
  bool Put(const char* data, size_t size) {
    if (!m_gz) return std::fwrite(data, 1, size, m_file) == size;
    while (size > 0) {
      const unsigned n = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
      if (gzwrite(m_gz, data, n) != static_cast<int>(n)) return false;
      data += n;
      size -= n;
    }
    return true;
  }
  bool Put(const std::string& text) { return Put(text.data(), text.size()); }

 private:
  FILE* m_file;
  gzFile m_gz;
};

// Writes the file whole beside `path` with `write(Output&)` and renames it
// over `path`, so that a reader never sees a part; compressed with gzip when
// `path` ends in ".gz".
bool ReplaceWhole(const std::string& path, const std::function<bool(Output&)>& write, std::string* error);

}  // namespace tessera::recording::io
