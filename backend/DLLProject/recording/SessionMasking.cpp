// The secret bytes of a recorded request: the camera floor says which they
// are; here they are zeroed and marked in an entry.
#include "camera/Protocol.h"
#include "recording/SessionFile.h"

namespace tessera::recording {

bool IsPasscodeRequest(const std::vector<uint8_t>& data) {
  return camera::IsPassCodeRequest(data.data(), data.size());
}

void MaskPasscode(Entry& entry) {
  entry.masked.resize(entry.data.size(), false);
  camera::MaskPassCode(entry.data.data(), entry.data.size(), [&entry](size_t i) { entry.masked[i] = true; });
}

}  // namespace tessera::recording
