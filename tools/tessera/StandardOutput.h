// Standard output as tessera's report needs it: open at the start, and every
// byte of the report written by the end. A report nobody can read is a
// failed run (exit_status::kOutput), never a crash or a silent success.
#pragma once

#include <cstdio>

namespace tessera::cli {

// Before anything opens a descriptor: a closed standard input or error gets
// the null device, so that no pipe or file lands on descriptors 0 and 2.
// False, after saying so on standard error, when standard output is closed.
bool StandardOutputOpen();

// At the end of the run: flushes `out` (the real standard output) and says on
// standard error why the report was lost when a write to it failed. A null
// `out` is a stream that failed already (the help on std::cout).
bool ReportWritten(FILE* out);

}  // namespace tessera::cli
