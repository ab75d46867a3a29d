// A small HTTP/1.1 server for one page and a JSON API on a local address:
// one request per connection (each answered with "Connection: close"), each
// on a thread of its own; request bodies only with a Content-Length, read
// by the handler as a stream so that an upload never has to fit in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tessera::cli::serve {

class Exchange {
 public:
  explicit Exchange(intptr_t socket) : m_socket(socket) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The request: false when it is no HTTP request (the connection is then closed).
  bool ReadRequest();
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // names in lower case
  int64_t contentLength = -1;                  // -1: none given
  std::string Header(const std::string& lowerName) const;
  std::string Param(const std::string& name) const;  // from the query, percent-decoded

  // The body in pieces as they come; false when the connection ended
  // before the whole body came, or `take` said stop.
  bool ReadBody(const std::function<bool(const char* data, size_t size)>& take);
  // The whole body, at most `limit` bytes; false when longer or cut off.
  bool ReadSmallBody(std::string* body, size_t limit);

  // A whole answer.
  bool Answer(int status, const std::string& contentType, const std::string& body,
              const std::map<std::string, std::string>& extra = {});
  // An answer whose body follows in chunks; EndChunks closes it.
  bool BeginChunks(int status, const std::string& contentType, const std::map<std::string, std::string>& extra = {});
  bool Chunk(const std::string& data);
  bool EndChunks();
  // An answer of `length` bytes, sent with Send.
  bool BeginBody(int status, const std::string& contentType, uint64_t length,
                 const std::map<std::string, std::string>& extra = {});
  bool Send(const char* data, size_t size);

  int status = 0;  // of the answer, for the log
  bool answered = false;

 private:
  bool Head(int status, const std::string& contentType, const std::string& lengthHeader,
            const std::map<std::string, std::string>& extra);
  intptr_t m_socket;
  std::string m_buffer;  // read past the request's head: the body's start
};

class HttpServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  ~HttpServer();
  // Binds host:port (port 0: a free one); false with why.
  bool Listen(const std::string& host, int port, std::string* why);
  int Port() const { return m_port; }
  // Answers until Stop; each exchange on a thread of its own.
  void Serve(const Handler& handler);
  void Stop() { m_stop = true; }
  // Waits (up to `seconds`) for the exchanges still running after Serve.
  void Drain(int seconds);

 private:
  intptr_t m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_running{0};
};

}  // namespace tessera::cli::serve
