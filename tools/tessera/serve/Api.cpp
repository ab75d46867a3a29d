#include "Api.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Operations.h"
#include "Results.h"

namespace tessera::cli::serve {

namespace {

// The largest file the library can push: its sizes are 32-bit.
constexpr uint64_t kPushMaxBytes = 0xFFFFFFFFull;
constexpr size_t kFieldsLimit = 65536;
const char kJson[] = "application/json";
const char kJsonLines[] = "application/x-ndjson";

struct Route {
  const char* name;     // the subcommand, as its request names it after /api/
  const char* command;  // the subcommand's words
  std::vector<const char*> fields;
};
const Route kRoutes[] = {
    {"list", "list", {}},
    {"model", "model", {}},
    {"status", "status", {}},
    {"sim-status", "sim-status", {"count"}},
    {"pull", "pull", {"kind", "name"}},
    {"time", "time", {"text", "raw"}},
    {"passcode/verify", "passcode verify", {"code"}},
    {"passcode/set", "passcode set", {"code", "again"}},
    {"debug-logs", "debug-logs", {}},
    {"soft-update", "soft-update", {}},
    {"toggle-ssl", "toggle-ssl", {}},
};

// A camera file's name as a download's name: only characters any system takes.
std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    out += ok ? c : '_';
  }
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) out = out.substr(slash + 1);
  return out.empty() || out[0] == '.' ? "pulled" + out : out;
}

std::string Line(const Json& o) { return o.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

int HttpStatus(int exitStatus) { return exitStatus == exit_status::kUsage ? 400 : 200; }

bool Succeeded(const std::string& answer) {
  Json o = Json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
  return o.is_object() && o.contains("result") && o["result"].is_number_integer() && o["result"].get<long long>() >= 0;
}

}  // namespace

Api::Api(const Guard& guard, Turns& turns, std::string folder)
    : m_guard(guard), m_turns(turns), m_folder(std::move(folder)) {}

Api::~Api() {
  for (auto& p : m_pulled) std::remove(p.second.path.c_str());
}

std::string Api::NewPath(const std::string& what) {
  std::lock_guard<std::mutex> g(m_lock);
  return m_folder + "/" + what + "-" + std::to_string(++m_next) + ".bin";
}

void Api::Handle(Exchange& e) {
  std::string token = e.Param("token");
  if (token.empty()) token = e.Header("x-tessera-token");
  std::string why = m_guard.Check(e.Header("host"), e.Header("origin"), e.Header("sec-fetch-site"), token);
  if (!why.empty()) {
    e.Answer(403, kJson, Line(ErrorObject("serve", "forbidden", why)));
  } else if (e.method == "GET" && e.path == "/") {
    Page(e, kPageHtml, "text/html; charset=utf-8");
  } else if (e.method == "GET" && e.path == "/page.css") {
    Page(e, kPageCss, "text/css; charset=utf-8");
  } else if (e.method == "GET" && e.path == "/page.js") {
    Page(e, kPageJs, "text/javascript; charset=utf-8");
  } else if (e.method == "GET" && e.path.rfind("/api/download/", 0) == 0) {
    Download(e, e.path.substr(14));
  } else if (e.path.rfind("/api/", 0) == 0) {
    std::string name = e.path.substr(5);
    bool known = name == "push";
    for (const Route& r : kRoutes) known = known || name == r.name;
    if (!known)
      e.Answer(404, kJson, Line(ErrorObject("serve", "usage", "no such request: " + e.path.substr(0, 80))));
    else if (e.method != "POST")
      e.Answer(405, kJson, Line(ErrorObject(name, "usage", "send it as POST")), {{"Allow", "POST"}});
    else if (name == "push")
      Push(e);
    else
      Command(e, name);
  } else {
    e.Answer(404, kJson, Line(ErrorObject("serve", "usage", "no such page: " + e.path.substr(0, 80))));
  }
  // The log names the request and its answer: never its query (the token)
  // or its body (a pass code).
  std::fprintf(stderr, "tessera serve: %s %s %s\n", e.method.substr(0, 10).c_str(), e.path.substr(0, 80).c_str(),
               e.answered ? std::to_string(e.status).c_str() : "dropped (the client went)");
}

void Api::Page(Exchange& e, const char* text, const std::string& type) {
  std::string body = text;
  const std::string mark = "@TOKEN@";
  for (size_t at; (at = body.find(mark)) != std::string::npos;) body.replace(at, mark.size(), m_guard.Token());
  e.Answer(200, type, body,
           {{"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
             "form-action 'none'; frame-ancestors 'none'; base-uri 'none'"}});
}

void Api::Command(Exchange& e, const std::string& name) {
  const Route* route = nullptr;
  for (const Route& r : kRoutes)
    if (name == r.name) route = &r;
  const std::string command = route->command;
  auto refuse = [&](const std::string& message) { e.Answer(400, kJson, Line(ErrorObject(command, "usage", message))); };
  std::string body;
  if (!e.Header("transfer-encoding").empty()) return refuse("send the fields with a Content-Length");
  if (!e.ReadSmallBody(&body, kFieldsLimit)) return refuse("the fields are more than 64 KiB");
  Json fields = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  if (!fields.is_object()) return refuse("the fields are not a JSON object");
  std::string takes;
  for (const char* f : route->fields) takes += std::string(takes.empty() ? "" : ", ") + f;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    bool known = false;
    for (const char* f : route->fields) known = known || it.key() == f;
    if (!known)
      return refuse("unknown field '" + it.key().substr(0, 40) + "': " + command +
                    (takes.empty() ? " takes none" : " takes " + takes));
  }
  auto text = [&](const char* key, std::string* out) {
    if (!fields.contains(key)) return true;
    if (fields[key].is_string()) *out = fields[key].get<std::string>();
    else if (fields[key].is_number_integer()) *out = std::to_string(fields[key].get<long long>());
    else return false;
    return true;
  };
  auto job = std::make_shared<Job>();
  job->command = command;
  std::string pulled, downloadName;
  if (name == "sim-status") {
    std::string count;
    if (!text("count", &count)) return refuse("count is a number");
    job->args = {"sim-status"};
    if (!count.empty()) job->args.push_back("--count=" + count);
  } else if (name == "pull") {
    std::string kind = "file", file;
    if (!text("kind", &kind) || (fields.contains("name") && !fields["name"].is_string()))
      return refuse("kind and name are texts");
    pulled = NewPath("pull");
    job->args = {"pull", pulled, "--kind=" + kind};
    if (fields.contains("name")) {
      file = fields["name"].get<std::string>();
      // "--name=" would be no name at all to the parser; an empty name is the command's to refuse.
      if (file.empty()) job->args.insert(job->args.end(), {"--name", ""});
      else job->args.push_back("--name=" + file);
    }
    downloadName = !file.empty() ? SafeName(file)
                   : kind == "debug" || kind == "1" ? "debug.log"
                   : kind == "sysinfo" || kind == "3" ? "sysinfo.txt"
                                                      : "camera-file.bin";
  } else if (name == "time") {
    job->args = {"time"};
    if (fields.contains("raw")) {
      if (!fields["raw"].is_boolean()) return refuse("raw is true or false");
      if (fields["raw"].get<bool>()) job->args.push_back("--raw");
    }
    if (fields.contains("text")) {
      if (!fields["text"].is_string()) return refuse("text is a text");
      job->args.push_back("--");
      job->args.push_back(fields["text"].get<std::string>());
    }
  } else if (name == "passcode/verify" || name == "passcode/set") {
    for (const char* key : {"code", "again"}) {
      if (fields.contains(key) && !fields[key].is_string()) return refuse(std::string(key) + " is a text");
    }
    job->args = {"passcode", name == "passcode/set" ? "set" : "verify"};
    // No code at all is the end of input, as on the command line.
    if (fields.contains("code")) {
      job->secrets.push_back(fields["code"].get<std::string>());
      if (name == "passcode/set")
        job->secrets.push_back(fields.contains("again") ? fields["again"].get<std::string>()
                                                        : fields["code"].get<std::string>());
    }
    for (auto it = fields.begin(); it != fields.end(); ++it)
      if (it->is_string()) {
        std::string& s = it->get_ref<std::string&>();
        std::fill(s.begin(), s.end(), '\0');
      }
    std::fill(body.begin(), body.end(), '\0');
  } else {
    job->args = {command};
  }
  Run(e, job, pulled, downloadName);
}

void Api::Push(Exchange& e) {
  auto refuse = [&](int status, const std::string& message) {
    e.Answer(status, kJson, Line(ErrorObject("push", "refused", message)));
  };
  if (e.contentLength < 0) return refuse(411, "send the file with a Content-Length");
  if (static_cast<uint64_t>(e.contentLength) > kPushMaxBytes)
    return refuse(413, "the file is " + std::to_string(e.contentLength) +
                           " bytes; the camera takes files under 4 GiB (at most 4294967295 bytes)");
  const std::string path = NewPath("push");
  FILE* f = std::fopen(path.c_str(), "wb");
  auto fail = [&](const std::string& why) {
    e.Answer(500, kJson, Line(ErrorObject("push", "failed", "cannot keep the upload: " + why)));
  };
  if (!f) return fail(std::strerror(errno));
  bool written = true;
  bool whole = e.ReadBody([&](const char* d, size_t n) {
    written = std::fwrite(d, 1, n, f) == n;
    return written;
  });
  written = std::fclose(f) == 0 && written;
  if (!whole || !written) {
    std::remove(path.c_str());
    // A client that went (a cancelled upload) hears nothing more.
    if (written) return;
    return fail("the disk is full or failed");
  }
  auto job = std::make_shared<Job>();
  job->command = "push";
  job->args = {"push", path};
  job->after = [path] { std::remove(path.c_str()); };
  Run(e, job);
}

void Api::Run(Exchange& e, const std::shared_ptr<Job>& job, const std::string& pulled,
              const std::string& downloadName) {
  const bool stream = e.Header("accept").find(kJsonLines) != std::string::npos || e.Param("stream") == "1";
  m_turns.Submit(job);
  std::map<std::string, std::string> extra;
  bool open = true;
  if (stream) {
    open = e.BeginChunks(200, kJsonLines);
    Json event;
    while (job->Next(&event, std::chrono::milliseconds(1000))) {
      if (open && !event.is_null()) open = e.Chunk(Line(event));
      // A client gone before its turn gives the turn up.
      if (!open) job->abandoned = true;
    }
  } else {
    job->WaitDone();
  }
  std::string url;
  if (!pulled.empty()) {
    std::lock_guard<std::mutex> g(m_lock);
    if (Succeeded(job->answer)) {
      int id = ++m_downloads;
      m_pulled[id] = {pulled, downloadName};
      url = "/api/download/" + std::to_string(id);
      // The last few pulls are kept for their downloads.
      while (m_pulled.size() > 8) {
        std::remove(m_pulled.begin()->second.path.c_str());
        m_pulled.erase(m_pulled.begin());
      }
    } else {
      std::remove(pulled.c_str());
    }
  }
  if (stream) {
    if (open && !url.empty()) open = e.Chunk(Line({{"event", "download"}, {"url", url}}));
    if (open) open = e.Chunk(job->answer) && e.EndChunks();
    return;
  }
  extra["X-Tessera-Exit-Status"] = std::to_string(job->exitStatus);
  if (!url.empty()) extra["X-Tessera-Download"] = url;
  e.Answer(HttpStatus(job->exitStatus), kJson, job->answer, extra);
}

void Api::Download(Exchange& e, const std::string& id) {
  Pulled p;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = id.find_first_not_of("0123456789") == std::string::npos && !id.empty() && id.size() < 9
                  ? m_pulled.find(std::stoi(id))
                  : m_pulled.end();
    if (it == m_pulled.end()) {
      e.Answer(404, kJson, Line(ErrorObject("pull", "usage", "no such pulled file (the server keeps the last 8)")));
      return;
    }
    p = it->second;
  }
  std::ifstream in(p.path, std::ios::binary | std::ios::ate);
  if (!in) {
    e.Answer(404, kJson, Line(ErrorObject("pull", "failed", "the pulled file is gone")));
    return;
  }
  uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  if (!e.BeginBody(200, "application/octet-stream", size,
                   {{"Content-Disposition", "attachment; filename=\"" + p.name + "\""}}))
    return;
  std::vector<char> buf(65536);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0 && !e.Send(buf.data(), static_cast<size_t>(in.gcount()))) return;
  }
}

}  // namespace tessera::cli::serve
