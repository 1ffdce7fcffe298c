// What every system's OutputFile shares.
#include "platform/platform.h"

bool OutputFileWriteAll(const char* path, const void* bytes, size_t count, const char** problem) {
  OutputFile out;
  bool ok = out.Open(path);
  if (ok) {
    out.Write(bytes, count);
    // Runs only after Open succeeds; any Write failure surfaces here, as Commit reports remembered
    // failures.
    ok = out.Commit();
  }
  if (problem != nullptr) *problem = out.Problem();
  return ok;
}
