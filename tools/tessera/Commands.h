// The subcommand table. A subcommand is one file with one Add function that
// declares its options and sets its CLI11 callback; the callback runs after
// parsing, once the session (emulator, library lines) is up, and leaves the
// exit status in ctx.exitCode. Adding a subcommand: a new file, a line here
// and a line in kCommands (Commands.cpp).
#pragma once

#include <CLI/CLI.hpp>

#include "Context.h"

namespace tessera::cli {

using AddCommand = void (*)(CLI::App& app, Context& ctx);

// A whole number from `low` to `high`: a word that is no number says so,
// rather than that it is out of range.
inline CLI::Validator WholeNumber(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        if (text.empty()) return "an empty word is not a number";
        size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
        if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos)
          return "'" + text + "' is not a number";
        long long value = 0;
        if (!CLI::detail::lexical_cast(text, value) || value < low || value > high)
          return text + " is not in range " + std::to_string(low) + " to " + std::to_string(high);
        return "";
      },
      "N");
}

void AddList(CLI::App& app, Context& ctx);
void AddModel(CLI::App& app, Context& ctx);
void AddStatus(CLI::App& app, Context& ctx);
void AddPush(CLI::App& app, Context& ctx);
void AddPull(CLI::App& app, Context& ctx);
void AddTime(CLI::App& app, Context& ctx);
void AddPassCode(CLI::App& app, Context& ctx);
void AddSystemCommands(CLI::App& app, Context& ctx);  // debug-logs, soft-update, toggle-ssl
void AddSimStatus(CLI::App& app, Context& ctx);
void AddDemo(CLI::App& app, Context& ctx);
void AddServe(CLI::App& app, Context& ctx);  // serve/Serve.cpp

// CLI11's checks that a path names a file or a folder there, with its words.
// On Windows the path is in the process's code page, which CLI11's check
// (std::filesystem's narrow path) does not read it in.
CLI::Validator ExistingFile();
CLI::Validator ExistingDirectory();

extern const AddCommand kCommands[];
extern const size_t kCommandCount;

}  // namespace tessera::cli
