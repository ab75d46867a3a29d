// The files of a state folder and what each holds, exactly as the store
// writes them: a refusal for anything else names the file as corrupt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessera::emulator::state {

inline const char kPending[] = "pending.bin", kApplied[] = "applied.bin", kClock[] = "clock.txt",
                  kPasscode[] = "passcode.sha256", kFlags[] = "flags.txt", kUpdate[] = "update.txt",
                  kImages[] = "images.sha256";
inline const char* const kFiles[] = {kPending, kApplied, kClock, kPasscode, kFlags, kUpdate, kImages};

// Up to 40 bytes of a file as it was found, for a message.
std::string Shown(const std::vector<uint8_t>& bytes);
bool IsDigest(const std::string& s);
// "-1" (no update) or 0..100, exactly as Save writes it.
bool ParsePercent(const std::vector<uint8_t>& b, int* percent);

// flags.txt: the SSL flag (0 or 1) and a debug-log generation digit.
bool ParseFlags(const std::vector<uint8_t>& b, bool* ssl, unsigned* generation);
std::string FlagsText(bool ssl, unsigned generation);

// What images.sha256 records of one image.
struct ImageRecord {
  uint64_t size = 0;
  std::string digest;
};
// "pending.bin SIZE DIGEST\napplied.bin SIZE DIGEST\n", exactly as Save writes it.
bool ParseImages(const std::vector<uint8_t>& b, ImageRecord* pending, ImageRecord* applied);
// One line of images.sha256.
std::string ImageLine(const char* name, uint64_t size, const std::string& digest);

}  // namespace tessera::emulator::state
