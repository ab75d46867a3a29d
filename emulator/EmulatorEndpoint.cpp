#include "EmulatorEndpoint.h"

#include "platform/Port.h"

namespace tessera::emulator {

int32_t EmulatorEndpoint::Transfer(uint32_t selector, bool isSet, uint32_t, uint8_t* data, uint32_t length,
                                   uint32_t* returned) {
  uint32_t count = 0;
  int32_t r = m_transport.Transfer(selector, isSet, data, length, &count);
  *returned = count;
  return r;
}

int32_t EmulatorEndpoint::Notification(bool enable, void* event) {
  if (enable && event) tessera::port::CNotifyEvent::Signal(event);
  return 0;
}

}  // namespace tessera::emulator
