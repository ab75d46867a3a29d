/* A program's own functions under the names of the Windows calls that the
 * Linux platform layer once defined, preloaded into tessera: if the library
 * or the layer bound any call of theirs to these, the run would end here,
 * naming it. */
#include <stdio.h>
#include <unistd.h>

#define OWN(name)                                                     \
  void name(void) {                                                   \
    static const char line[] = "the program's own " #name " was called\n"; \
    if (write(2, line, sizeof line - 1) < 0) _exit(97);               \
    _exit(97);                                                        \
  }

OWN(CloseHandle)
OWN(CoCreateInstance)
OWN(CoGetMalloc)
OWN(CoTaskMemAlloc)
OWN(CoTaskMemFree)
OWN(CopyFromFileView)
OWN(CreateEventW)
OWN(CreateFileMappingW)
OWN(CreateFileW)
OWN(CreateMutexW)
OWN(GetFileSize)
OWN(GetLastError)
OWN(IsEqualGUID)
OWN(MapViewOfFile)
OWN(MultiByteToWideChar)
OWN(ReleaseMutex)
OWN(SetEvent)
OWN(SetLastError)
OWN(Sleep)
OWN(UnmapViewOfFile)
OWN(WaitForSingleObject)
OWN(WideCharToMultiByte)
OWN(WriteFile)
