// A recorded device's USB ids and model, as the camera floor reads them from
// its path and knows its products.
#include "camera/Catalogue.h"
#include "camera/DevicePath.h"
#include "recording/SessionFile.h"

namespace tessera::recording {

void UsbIdsFromPath(const std::string& path, std::string* vendor, std::string* product) {
  camera::UsbIds ids = camera::UsbIdsFromPath(path);
  *vendor = ids.hasVendor ? camera::HexId(ids.vendorId) : "";
  *product = ids.hasProduct ? camera::HexId(ids.productId) : "";
}

std::string ModelOf(const std::string& vendor, const std::string& product) {
  uint16_t v = 0, p = 0;
  if (!camera::ParseHexId(vendor, &v) || !camera::ParseHexId(product, &p)) return "";
  const camera::Product* found = camera::ProductFor(v, p);
  return found ? std::string(1, found->letter) : "";
}

}  // namespace tessera::recording
