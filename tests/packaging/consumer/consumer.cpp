// Calls the installed library, as a host would: the model query answers
// (negative with no camera attached).
#include <TesseraBackEnd.h>

#include <cstdio>

int main() {
  int model = getDeviceType();
  std::printf("getDeviceType: %d\n", model);
  return 0;
}
