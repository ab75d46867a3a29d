// An import of a loaded module pointed elsewhere: how the tap reaches the
// DLL's CoCreateInstance, and how the Windows tests count the DLL's pauses.
#pragma once

#include <windows.h>

namespace tessera::cli {

// Points `module`'s import of `function` from `dll` at `replacement`, and
// gives the import as it was in `*original`; false when there is no such import.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement, void** original);

}  // namespace tessera::cli
