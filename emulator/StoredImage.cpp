#include "StoredImage.h"

#include <cerrno>
#include <cstring>
#include <utility>
#ifdef _WIN32
#include <windows.h>

#include <mutex>
#include <set>

#include "platform/win32/WideText.h"
#endif

namespace tessera::emulator {
namespace {
constexpr size_t kChunk = 64 * 1024;
}  // namespace

#ifdef _WIN32
namespace {
// The files of the images there are. The filter's cameras live as long as
// the process, so what they hold when it ends goes with it, here.
struct TemporaryFiles {
  std::mutex lock;
  std::set<std::string> paths;
};
TemporaryFiles& Temporaries() {
  static TemporaryFiles* files = new TemporaryFiles;  // outlives every image
  return *files;
}
struct RemovedAtExit {
  ~RemovedAtExit() {
    TemporaryFiles& files = Temporaries();
    std::lock_guard<std::mutex> lock(files.lock);
    for (const std::string& path : files.paths) DeleteFileW(wintext::WideFromUtf8(path).c_str());
    files.paths.clear();
  }
} g_removedAtExit;
}  // namespace

bool StoredImage::NewStorage() {
  // By wide names: a temporary folder whose path holds a letter outside the
  // host's code page is still reached (the image would stay in memory).
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"tsi", 0, path)) return false;
  m_path = wintext::Utf8FromWide(path);
  TemporaryFiles& files = Temporaries();
  std::lock_guard<std::mutex> lock(files.lock);
  files.paths.insert(m_path);
  return true;
}

void StoredImage::DropStorage() {
  if (m_path.empty()) return;
  DeleteFileW(wintext::WideFromUtf8(m_path).c_str());
  TemporaryFiles& files = Temporaries();
  std::lock_guard<std::mutex> lock(files.lock);
  files.paths.erase(m_path);
  m_path.clear();
}

bool StoredImage::HasStorage() const { return !m_path.empty(); }

bool StoredImage::WriteStored(const std::vector<uint8_t>& bytes) {
  FILE* f = _wfopen(wintext::WideFromUtf8(m_path).c_str(), L"r+b");
  if (!f) return false;
  bool ok = _fseeki64(f, static_cast<long long>(m_fileSize), SEEK_SET) == 0 &&
            std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool StoredImage::ReadStored(size_t offset, uint8_t* out, size_t n) const {
  FILE* f = _wfopen(wintext::WideFromUtf8(m_path).c_str(), L"rb");
  if (!f) return false;
  const bool ok = _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  std::fclose(f);
  return ok;
}
#else
bool StoredImage::NewStorage() {
  m_file = std::tmpfile();
  if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);  // the tail below is the buffer
  return m_file != nullptr;
}

void StoredImage::DropStorage() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

bool StoredImage::HasStorage() const { return m_file != nullptr; }

bool StoredImage::WriteStored(const std::vector<uint8_t>& bytes) {
  return std::fseek(m_file, static_cast<long>(m_fileSize), SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
}

bool StoredImage::ReadStored(size_t offset, uint8_t* out, size_t n) const {
  return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, m_file) == n;
}
#endif

StoredImage::StoredImage(const StoredImage& other) { CopyFrom(other); }

StoredImage& StoredImage::operator=(const StoredImage& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

StoredImage::StoredImage(StoredImage&& other) noexcept { *this = std::move(other); }

StoredImage& StoredImage::operator=(StoredImage&& other) noexcept {
  if (this != &other) {
    DropStorage();
#ifdef _WIN32
    m_path = std::exchange(other.m_path, std::string());
#else
    m_file = std::exchange(other.m_file, nullptr);
#endif
    m_fileSize = std::exchange(other.m_fileSize, 0);
    m_inMemory = std::exchange(other.m_inMemory, false);
    m_memory = std::move(other.m_memory);
    other.m_memory.clear();
    m_size = std::exchange(other.m_size, 0);
    m_window = std::move(other.m_window);
    other.m_window.clear();
    m_windowAt = std::exchange(other.m_windowAt, 0);
  }
  return *this;
}

StoredImage::~StoredImage() { DropStorage(); }

void StoredImage::clear() {
  DropStorage();
  m_fileSize = 0;
  m_inMemory = false;
  m_memory.clear();
  m_memory.shrink_to_fit();
  m_size = 0;
  m_window.clear();
  m_window.shrink_to_fit();
  m_windowAt = 0;
}

bool StoredImage::Append(const uint8_t* data, size_t n) {
  if (n == 0) return true;
  // Bytes gather in the tail and go to the file a window at a time, so that a
  // packet costs no system call; the file is made with the first window.
  m_memory.insert(m_memory.end(), data, data + n);
  m_size += n;
  if (m_memory.size() < kChunk || m_inMemory) return true;
  if (!HasStorage() && !NewStorage()) {
    m_inMemory = true;
    return true;
  }
  if (WriteStored(m_memory)) {
    m_fileSize += m_memory.size();
    m_memory.clear();
    return true;
  }
  // The file takes no more (a full disk, a size limit): memory from here on.
  std::vector<uint8_t> held(m_fileSize);
  if (m_fileSize && !ReadStored(0, held.data(), m_fileSize)) {
    m_memory.resize(m_memory.size() - n);  // as it was
    m_size -= n;
    return false;
  }
  held.insert(held.end(), m_memory.begin(), m_memory.end());
  DropStorage();
  m_fileSize = 0;
  m_memory = std::move(held);
  m_window.clear();
  m_inMemory = true;
  return true;
}

bool StoredImage::Read(size_t offset, uint8_t* out, size_t n) const {
  if (offset > m_size || n > m_size - offset) return false;
  while (n && offset < m_fileSize) {  // the part in the file, through the window
    if (offset < m_windowAt || offset >= m_windowAt + m_window.size()) {
      const size_t at = offset - offset % kChunk;
      const size_t k = m_fileSize - at < kChunk ? m_fileSize - at : kChunk;
      m_window.resize(k);
      if (!ReadStored(at, m_window.data(), k)) {
        m_window.clear();
        return false;
      }
      m_windowAt = at;
    }
    const size_t inWindow = m_windowAt + m_window.size() - offset;
    const size_t k = n < inWindow ? n : inWindow;
    std::memcpy(out, m_window.data() + (offset - m_windowAt), k);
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
  std::vector<uint8_t> chunk(kChunk);
  for (size_t at = 0; at < other.m_size; at += kChunk) {
    const size_t n = other.m_size - at < kChunk ? other.m_size - at : kChunk;
    if (!other.Read(at, chunk.data(), n) || !Append(chunk.data(), n)) return false;
  }
  return true;
}

}  // namespace tessera::emulator
