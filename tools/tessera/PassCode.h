// Pass codes: the prompt, and the rules a pass code must meet before the
// camera is asked. The camera keeps at most 15 bytes of the converted text
// (the library converts to the ANSI code page, UTF-8 on Linux), so a longer
// pass code would be cut, and texts that differ only past byte 15, or in bytes
// that are not UTF-8, would verify alike.
#pragma once

#include <deque>
#include <istream>
#include <optional>
#include <string>

namespace tessera::cli {

constexpr size_t kPassCodeMaxBytes = 15;
// What is kept of a line typed as a pass code: one byte more says "too long"
// as well as a million would, and an endless line is never held whole.
constexpr size_t kPassCodeReadBytes = 1024;

// One line from a prompt without echo on a terminal, otherwise from standard
// input; nothing at the end of input.
std::optional<std::string> ReadSecret(const std::string& prompt);

// While set, ReadSecret takes its answers from here, front first (nothing
// once it is empty), instead of the terminal or standard input: tessera
// serve hands over the codes of a request. Null ends it.
void SupplySecrets(std::deque<std::string>* secrets);
// Whether the secrets come from SupplySecrets rather than a person.
bool SecretsSupplied();

// std::getline, but it stops once kPassCodeReadBytes + 1 bytes of the line
// are kept, reading no further.
bool ReadKeptLine(std::istream& in, std::string* line);

// Why the text cannot be a pass code; empty when it can.
std::string PassCodeProblem(const std::string& code);

}  // namespace tessera::cli
