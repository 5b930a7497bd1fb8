/*
 * Listens on the loopback address and answers each request with what the test's handler returns,
 * while keeping a record of what was asked. A background thread accepts a connection, reads the
 * request head, stores the record under a mutex, calls the handler and writes its answer, so
 * handlers run on that thread and not on the test's. Tests read the records as a copy taken under
 * the same mutex. Accepting, delays and held connections watch a stop flag, which lets the
 * destructor end the thread before it closes the listening socket.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of
// the updater's HTTP client. One connection at a time; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qos::update::testing {

// Only the head is parsed, not a body. A header sent twice keeps its last value in `headers`,
// while `header_lines` shows both.
struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> header_lines;       // as sent, in order

  // The name must be given in lower case, as the keys are stored that way. An absent header and
  // one with an empty value both give an empty string.
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Left at its defaults this is a complete 200 answer with an empty body and `Content-Length: 0`.
struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  // Written one after another with a short pause, so the client sees them
  // as separate pieces where the network allows.
  std::vector<std::string> chunks;
  // By default Content-Length is the size of the chunks; otherwise this text
  // is sent as its value, or no Content-Length at all when it is empty.
  std::optional<std::string> content_length;
  std::chrono::milliseconds delay{0};  // before the answer is written
  bool drop_connection_early = false;  // close before the announced length
  // No `Connection: close`: after the answer the connection stays open until
  // the client goes (or the server ends).
  bool keep_alive = false;

  static CannedResponse json(std::string body) {
    CannedResponse r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.chunks.push_back(std::move(body));
    return r;
  }
  static CannedResponse status_only(int status, std::string reason) {
    CannedResponse r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
  }
  static CannedResponse redirect(std::string location) {
    CannedResponse r = status_only(302, "Found");
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then writes the chosen port back into
    // the same structure.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started in the body, when every member exists. In the initializer list the thread could run
    // before mutex_ and requests_, which are declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the thread still polls listener_ until join returns, so the descriptor may
  // be closed only after that.
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // The path is appended as it is, so it must begin with a slash.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A request is recorded before its handler is called, so a client that has received its answer
  // will find its request here.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A port on which nothing listens (it was free a moment ago).
  static uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      // A timeout and an error both go round again, so the stop flag is looked at about every 20
      // ms.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      // The caller closes the connection, which lets handle return from any point without leaking
      // the descriptor.
      handle(connection);
      ::close(connection);
    }
  }

  // Reads the request head, with a bounded wait for each piece.
  std::optional<std::string> read_head(int connection) {
    std::string data;
    char buffer[4096];
    // Reading ends at the blank line or once 65536 bytes are there. Bytes after the blank line may
    // be in the data too, but handle stops parsing at that line.
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
      pollfd waiting{connection, POLLIN, 0};
      // A silent client, an error and a client that hangs up all end in nullopt; such a connection
      // gets no answer and no record.
      if (::poll(&waiting, 1, 2000) <= 0) return std::nullopt;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

  void handle(int connection) {
    auto head = read_head(connection);
    if (!head) return;
    RecordedRequest request;
    size_t line_end = head->find("\r\n");
    const std::string request_line = head->substr(0, line_end);
    const size_t first_space = request_line.find(' ');
    const size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /q.tar.gz HTTP/1.1" the spaces are at 3 and 13, so the target is the 9 characters
    // from 4 on.
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    size_t pos = line_end + 2;
    while (true) {
      line_end = head->find("\r\n", pos);
      // A line end found right at `pos` means an empty line, which closes the head.
      if (line_end == std::string::npos || line_end == pos) break;
      const std::string line = head->substr(pos, line_end - pos);
      request.header_lines.push_back(line);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      // Only leading spaces go. For a value of nothing but spaces the search gives npos, and erase
      // then clears it all.
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
      pos = line_end + 2;
    }
    {
      // The lock ends with this block, before the handler runs, so a handler may itself call
      // requests() without a deadlock.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }

    const CannedResponse response = handler_(request);
    if (response.delay.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + response.delay;
      // The delay is slept in steps of 10 ms so that a long one does not hold up the destructor.
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    size_t body_size = 0;
    for (const auto& chunk : response.chunks) body_size += chunk.size();
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    // The given text is not compared with body_size, so a test can announce a length that is too
    // large or no number at all.
    if (!response.content_length) {
      out += "Content-Length: " + std::to_string(body_size) + "\r\n";
    } else if (!response.content_length->empty()) {
      out += "Content-Length: " + *response.content_length + "\r\n";
    }
    out += response.keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    if (!send_all(connection, out)) return;
    for (const auto& chunk : response.chunks) {
      if (!send_all(connection, chunk)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The check comes after a chunk is sent, so the client gets the first chunk and then a
      // closed connection.
      if (response.drop_connection_early) return;
    }
    if (response.keep_alive) hold_until_closed(connection);
  }

  // What the client still sends is read and thrown away, so a second request on this connection is
  // neither answered nor recorded. No other connection is accepted meanwhile, as the single thread
  // waits here.
  void hold_until_closed(int connection) {
    char buffer[4096];
    while (!stop_) {
      pollfd waiting{connection, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  static bool send_all(int connection, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error; a SIGPIPE would end the whole test process.
      const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Set by the thread that destroys the server and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qos::update::testing
