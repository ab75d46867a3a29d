// The routes of tessera serve: the page, and one request per subcommand
// whose answer is what `tessera --json` prints for it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Guard.h"
#include "Http.h"
#include "Turns.h"

namespace tessera::cli::serve {

// The page's three files, built into the program.
extern const char kPageHtml[];
extern const char kPageCss[];
extern const char kPageJs[];

class Api {
 public:
  // `folder`: where the server keeps uploads and pulled files, its own.
  Api(const Guard& guard, Turns& turns, std::string folder);
  ~Api();
  void Handle(Exchange& e);

 private:
  void Page(Exchange& e, const char* text, const std::string& type);
  void Command(Exchange& e, const std::string& name);
  void Push(Exchange& e);
  void Download(Exchange& e, const std::string& id);
  // Runs the job and answers: the answer alone, or with the stream asked
  // for, its events first.
  void Run(Exchange& e, const std::shared_ptr<Job>& job, const std::string& pulled = "",
           const std::string& downloadName = "");
  std::string NewPath(const std::string& what);

  const Guard& m_guard;
  Turns& m_turns;
  std::string m_folder;
  std::mutex m_lock;
  int m_next = 0;       // names the server's files
  int m_downloads = 0;  // names the downloads
  struct Pulled {
    std::string path, name;
  };
  std::map<int, Pulled> m_pulled;  // the pulled files kept for their download
};

}  // namespace tessera::cli::serve
