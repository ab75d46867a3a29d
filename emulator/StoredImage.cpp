#include "StoredImage.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessera::emulator {
namespace {
constexpr size_t kChunk = 64 * 1024;

FILE* NewStorage() {
#ifdef _WIN32
  // The Windows camera is a filter inside its host's process, whose tests
  // hold every handle of the process to account: there it keeps its images
  // in memory.
  return nullptr;
#else
  return std::tmpfile();
#endif
}
}  // namespace

StoredImage::StoredImage(const StoredImage& other) { CopyFrom(other); }

StoredImage& StoredImage::operator=(const StoredImage& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

StoredImage::StoredImage(StoredImage&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_fileSize(std::exchange(other.m_fileSize, 0)),
      m_memory(std::move(other.m_memory)),
      m_size(std::exchange(other.m_size, 0)) {}

StoredImage& StoredImage::operator=(StoredImage&& other) noexcept {
  if (this != &other) {
    if (m_file) std::fclose(m_file);
    m_file = std::exchange(other.m_file, nullptr);
    m_fileSize = std::exchange(other.m_fileSize, 0);
    m_memory = std::move(other.m_memory);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

StoredImage::~StoredImage() {
  if (m_file) std::fclose(m_file);
}

void StoredImage::clear() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_fileSize = 0;
  m_memory.clear();
  m_memory.shrink_to_fit();
  m_size = 0;
}

bool StoredImage::Append(const uint8_t* data, size_t n) {
  if (n == 0) return true;
  if (!m_file && m_size == 0) {
    m_file = NewStorage();
    if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);  // the tail below is the buffer
  }
  if (!m_file) {
    m_memory.insert(m_memory.end(), data, data + n);
    m_size += n;
    return true;
  }
  // Bytes gather in the tail and go to the file a window at a time, so that a
  // packet costs no system call.
  m_memory.insert(m_memory.end(), data, data + n);
  m_size += n;
  if (m_memory.size() < kChunk) return true;
  if (std::fseek(m_file, static_cast<long>(m_fileSize), SEEK_SET) == 0 &&
      std::fwrite(m_memory.data(), 1, m_memory.size(), m_file) == m_memory.size()) {
    m_fileSize += m_memory.size();
    m_memory.clear();
    return true;
  }
  // The file takes no more (a full disk, a size limit): memory from here on.
  std::vector<uint8_t> held(m_fileSize);
  if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fread(held.data(), 1, m_fileSize, m_file) != m_fileSize) {
    m_memory.resize(m_memory.size() - n);  // as it was
    m_size -= n;
    return false;
  }
  held.insert(held.end(), m_memory.begin(), m_memory.end());
  std::fclose(m_file);
  m_file = nullptr;
  m_fileSize = 0;
  m_memory = std::move(held);
  return true;
}

bool StoredImage::Read(size_t offset, uint8_t* out, size_t n) const {
  if (offset > m_size || n > m_size - offset) return false;
  if (offset < m_fileSize) {  // the part in the file
    const size_t k = n < m_fileSize - offset ? n : m_fileSize - offset;
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(out, 1, k, m_file) != k) {
      return false;
    }
    out += k;
    offset += k;
    n -= k;
  }
  if (n) std::memcpy(out, m_memory.data() + (offset - m_fileSize), n);
  return true;
}

std::vector<uint8_t> StoredImage::Bytes() const {
  std::vector<uint8_t> out(m_size);
  if (!Read(0, out.data(), m_size)) out.clear();
  return out;
}

bool StoredImage::operator==(const std::vector<uint8_t>& bytes) const { return Bytes() == bytes; }

bool StoredImage::operator==(const StoredImage& other) const {
  if (m_size != other.m_size) return false;
  uint8_t a[4096], b[4096];
  for (size_t at = 0; at < m_size; at += sizeof a) {
    const size_t n = m_size - at < sizeof a ? m_size - at : sizeof a;
    if (!Read(at, a, n) || !other.Read(at, b, n) || std::memcmp(a, b, n) != 0) return false;
  }
  return true;
}

bool StoredImage::Assign(const std::vector<uint8_t>& bytes) {
  clear();
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = bytes.size() - at < kChunk ? bytes.size() - at : kChunk;
    if (!Append(bytes.data() + at, n)) return false;
  }
  return true;
}

bool StoredImage::CopyFrom(const StoredImage& other) {
  clear();
  uint8_t chunk[kChunk];
  for (size_t at = 0; at < other.m_size; at += kChunk) {
    const size_t n = other.m_size - at < kChunk ? other.m_size - at : kChunk;
    if (!other.Read(at, chunk, n) || !Append(chunk, n)) return false;
  }
  return true;
}

}  // namespace tessera::emulator
