// Files that only make sense as regular files (a push source, a recording, a
// state folder's files, the simulated status file), one way on both systems.
// The open never blocks and what it opened is checked, not a name looked at
// before: a FIFO without its other end would hold the caller for ever, a
// device such as /dev/zero never ends, and a name can be swapped between a
// look and an open. A file is replaced whole one way too: written beside its
// name, made to reach the disk, renamed over the name, the rename made to
// reach the disk.
//
// Paths are UTF-8 on both systems. Windows opens them by their wide form, so
// that a letter outside the process's code page still reaches its file.
// Failures are errno values on both (ENOENT, EACCES, EEXIST, ENOSPC, EIO...).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#if defined(_WIN32)
#define TESSERA_FILES_API
#else
#define TESSERA_FILES_API __attribute__((visibility("default")))
#endif

namespace tessera::files {

// What stands at a path, as opening it found.
enum class Kind { Missing, Regular, Folder, Fifo, Socket, Device, Other };

enum class Access {
  Read,       // an existing file
  // A file made afresh, to write and read back; whatever stands at the name
  // (a link too, never followed) is EEXIST.
  CreateNew,
};

struct RegularFile {
  FILE* stream = nullptr;     // binary and blocking; the caller closes it
  int error = 0;              // why it was not opened; 0 when what stands there is no regular file
  Kind kind = Kind::Missing;  // what was found there, when it could be told
  uint64_t size = 0;          // the file's size when opened
};

TESSERA_FILES_API RegularFile OpenRegular(const std::string& path, Access access);
// A file made afresh at `path` (Access::CreateNew): what stands there, left by
// a process that ended mid-write or planted, is removed first (the name only,
// a link's target untouched).
TESSERA_FILES_API RegularFile CreateFresh(const std::string& path);

// "a FIFO", "a folder", ...: what a message calls something that is no regular file.
TESSERA_FILES_API const char* KindName(Kind kind);

// What stands at a name that is to be replaced, not opened (a rename over
// a FIFO or a device would put a file in its place).
TESSERA_FILES_API Kind KindAt(const std::string& path);
TESSERA_FILES_API bool IsFolder(const std::string& path);
// Removes the name (a link's target is untouched); false with errno set.
TESSERA_FILES_API bool Remove(const std::string& path);

// Writes `stream`'s buffered bytes and makes the file's bytes reach the disk.
TESSERA_FILES_API bool Sync(FILE* stream);
// The same for a file written by another (the library writing a path).
TESSERA_FILES_API bool SyncFile(const std::string& path);

// Renames `from` over `to`, replacing what is there, and makes the rename
// reach the disk; false with errno set.
TESSERA_FILES_API bool Replace(const std::string& from, const std::string& to);

// `temp` made by CreateFresh, written by `write`, and made to reach the
// disk. On failure `temp` is removed and `*error` says why (an errno value;
// `write` may set errno for its own failure).
TESSERA_FILES_API bool WriteNew(const std::string& temp, const std::function<bool(FILE*)>& write, int* error);
// WriteNew of `temp` (beside `path`, so that the rename stays on one file
// system), then Replace of `path` with it: a reader, or a process killed at
// any point, sees the old file or the new one, never a part.
TESSERA_FILES_API bool WriteWhole(const std::string& path, const std::string& temp,
                                  const std::function<bool(FILE*)>& write, int* error);

}  // namespace tessera::files
