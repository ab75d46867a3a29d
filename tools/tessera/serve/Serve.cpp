// tessera serve: the page and the JSON API on a local address, for as long
// as it runs (until Ctrl-C or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "Api.h"
#include "Commands.h"
#include "Guard.h"
#include "Http.h"
#include "Results.h"
#include "Turns.h"

namespace tessera::cli {

namespace {

serve::HttpServer* g_server = nullptr;
void OnStop(int) {
  if (g_server) g_server->Stop();
}

// A folder of the server's own for uploads and pulled files.
std::string OwnFolder(const std::string& token, std::string* why) {
#ifdef _WIN32
  char tmp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof tmp, tmp);
  std::string dir = std::string(n ? tmp : ".\\") + "tessera-serve-" + token.substr(0, 16);
  if (_mkdir(dir.c_str()) != 0) {
    *why = "cannot make the folder " + dir;
    return "";
  }
  return dir;
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessera-serve-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    *why = "cannot make a folder in " + std::string(base && *base ? base : "/tmp");
    return "";
  }
  (void)token;
  return name.data();
#endif
}

void OpenBrowser(const std::string& url) {
#ifdef _WIN32
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  // No shell: the URL is one word handed to the desktop's opener.
  std::string opener = "xdg-open";
  char* argv[] = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    std::fprintf(stderr, "tessera serve: cannot start a browser (xdg-open); open the address yourself\n");
#endif
}

struct ServeOptions {
  std::string listen = "127.0.0.1:0";
  bool open = false;
};

int Serve(Context& ctx, const ServeOptions& o) {
  serve::ListenAddress address;
  std::string why;
  if (!serve::ParseListen(o.listen, &address, &why)) return Refuse(ctx, "serve", why);
  std::string token = serve::NewToken();
  if (token.empty()) return Fail(ctx, "serve", "no source of random numbers for the token");
  serve::HttpServer server;
  if (!server.Listen(address.host, address.port, &why)) return Fail(ctx, "serve", why);
  if (!serve::IsLoopback(address.host))
    std::fprintf(stderr,
                 "tessera serve: warning: listening on %s:%d, beyond this machine: anyone who can reach it and "
                 "has the address with its token can push images to the camera and change its pass code, and "
                 "nothing on the way is encrypted\n",
                 address.host.c_str(), server.Port());
  std::string folder = OwnFolder(token, &why);
  if (folder.empty()) return Fail(ctx, "serve", why);
  const std::string shown = address.host == "0.0.0.0" ? "127.0.0.1" : address.host;
  const std::string url = "http://" + shown + ":" + std::to_string(server.Port()) + "/?token=" + token;
  if (ctx.options.json)
    PrintJson(ctx.out, {{"command", "serve"}, {"url", url}, {"port", server.Port()}});
  else
    std::fprintf(ctx.out, "tessera serve: open %s\n", url.c_str());
  std::fflush(ctx.out);
  {
    serve::Guard guard(address.host, server.Port(), token);
    serve::Turns turns(ctx);
    serve::Api api(guard, turns, folder);
    g_server = &server;
    auto oldInt = std::signal(SIGINT, OnStop);
    auto oldTerm = std::signal(SIGTERM, OnStop);
    if (o.open) OpenBrowser(url);
    server.Serve([&api](serve::Exchange& e) { api.Handle(e); });
    server.Drain(30);  // the requests under way end before what they use
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    g_server = nullptr;
  }
  std::fprintf(stderr, "tessera serve: stopped\n");
#ifdef _WIN32
  _rmdir(folder.c_str());
#else
  rmdir(folder.c_str());
#endif
  return exit_status::kOk;
}

}  // namespace

void AddServe(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<ServeOptions>();
  auto* sub = app.add_subcommand("serve", "serve the management page and its JSON API (docs/serve.md) until "
                                          "Ctrl-C; prints the address to open, with its token");
  sub->add_option("--listen", o->listen,
                  "ADDR:PORT to serve on (default 127.0.0.1:0, port 0 choosing a free one); beyond loopback "
                  "anyone who can reach it and has the token can write the camera")
      ->option_text(" ADDR:PORT");
  sub->add_flag("--open", o->open, "open the page in the desktop's browser");
  sub->callback([&ctx, o] { ctx.exitCode = Serve(ctx, *o); });
}

}  // namespace tessera::cli
