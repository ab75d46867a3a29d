// The bytes of an image the camera holds (the last pushed one, the firmware
// in use), kept in a temporary file rather than in memory: a camera keeps its
// images in storage of its own, and an emulated one must not cost its host
// memory for each byte it is sent. The file is written and read a window at
// a time. Where no temporary file can be made, or it takes no more, the
// bytes stay in memory.
//
// On Windows the camera is a filter inside its host's process, whose tests
// hold every handle of the process to account: there the file is opened for
// each window and closed again, so that no handle stays open between calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessera::emulator {

class StoredImage {
 public:
  StoredImage() = default;
  StoredImage(const StoredImage& other);
  StoredImage& operator=(const StoredImage& other);
  StoredImage(StoredImage&& other) noexcept;
  StoredImage& operator=(StoredImage&& other) noexcept;
  ~StoredImage();

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void clear();
  // False when the storage failed; the image then holds what it held.
  bool Append(const uint8_t* data, size_t n);
  // Bytes [offset, offset + n) into `out`; false past the end.
  bool Read(size_t offset, uint8_t* out, size_t n) const;
  std::vector<uint8_t> Bytes() const;  // empty when the storage fails
  bool Assign(const std::vector<uint8_t>& bytes);
  bool operator==(const std::vector<uint8_t>& bytes) const;
  bool operator==(const StoredImage& other) const;
  bool operator!=(const StoredImage& other) const { return !(*this == other); }

 private:
  bool CopyFrom(const StoredImage& other);
  bool NewStorage();
  void DropStorage();
  bool HasStorage() const;
  bool WriteStored(const std::vector<uint8_t>& bytes);  // at the end of the file
  bool ReadStored(size_t offset, uint8_t* out, size_t n) const;

#ifdef _WIN32
  std::string m_path;             // a temporary file (UTF-8), removed with the image
#else
  FILE* m_file = nullptr;         // a temporary file, removed when closed
#endif
  size_t m_fileSize = 0;          // bytes in the file: the image's first ones
  bool m_inMemory = false;        // no file could be made, or it took no more
  std::vector<uint8_t> m_memory;  // the rest: the tail not yet written, or all without a file
  size_t m_size = 0;
  // The window of the file read last, so that reading an image a packet at a
  // time reads the file a window at a time.
  mutable std::vector<uint8_t> m_window;
  mutable size_t m_windowAt = 0;
};

}  // namespace tessera::emulator
