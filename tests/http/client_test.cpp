/*
 * Tests the HTTP client against a local TLS test server. Each test scripts the server's answer
 * through a handler and drives one or more requests through `exchange`, which `run` completes. It
 * then checks what the server recorded and what came back: status, headers, body, or the error's
 * text, kind and failure. `TunnelProxy` and `ScopedEnvironment` let one test send traffic through
 * a CONNECT proxy chosen by environment variables. The last tests build `HttpError` values
 * directly and check their text.
 */
#include "http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "http/error.h"
#include "http/fixture.h"

namespace velmora::http {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using fixtures::TestServer;
using ::testing::ElementsAre;
using testing::kPatience;
using testing::reply;
using namespace std::chrono_literals;

// What one request came to: its head and body, or the error that ended it.
struct Exchange {
  // Stays 0 when the exchange ends before a head arrives, which the time-limit test uses to tell
  // the two failure points apart.
  int status = 0;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Set either by a failed send, with every other field left at its default, or by a failed body
  // read, with the head fields already filled.
  std::optional<HttpError> error;
};

// Copies the head before it reads the body, so a body that fails still leaves status, url and
// headers in the result next to the error.
runtime::Task<Exchange> exchange(Client& client, Request request) {
  Exchange out;
  Expected<Response, HttpError> response = co_await client.send(std::move(request));
  if (!response) {
    out.error = std::move(response).error();
    co_return out;
  }
  out.status = response->status();
  out.url = response->url();
  out.headers = response->headers();
  // A time-out or size limit hit here becomes a body error while `status` keeps the head's value,
  // for example 200 with a body error.
  Expected<std::string, HttpError> body = co_await response->read_body();
  if (body) {
    out.body = std::move(*body);
  } else {
    out.error = std::move(body).error();
  }
  co_return out;
}

// Sends one request and returns at once with the head only, dropping the response.
runtime::Task<int> status_only(Client& client, Request request) {
  Expected<Response, HttpError> response = co_await client.send(std::move(request));
  // Yields -1 when sending fails. The Response is destroyed unread when the coroutine returns,
  // which the test of a head handed over early relies on.
  co_return response ? response->status() : -1;
}

// An empty string means no error, so comparing against "" also asserts success.
std::string rejection(const Exchange& exchange) {
  return exchange.error ? exchange.error->rejection_text() : "";
}

// The kind of the error that ended the exchange, and what failed underneath.
std::optional<std::pair<ErrorKind, Failure>> kind_of(const Exchange& exchange) {
  if (!exchange.error) {
    return std::nullopt;
  }
  // On success this returns nullopt, so an `EXPECT_EQ` against a pair fails both when no error
  // occurred and when the kind or failure differ.
  return std::pair(exchange.error->kind(), exchange.error->failure());
}

// The fixture supplies `server_`, `client_`, `base_url_` and `run`. The helpers below only shorten
// building a Request and running `exchange` to completion.
class ClientTest : public testing::ShopServerTest {
 protected:
  // A Request given only url, body and headers goes out as a POST with content-type
  // application/json, as the first test checks. The body defaults to "{}".
  Exchange post(Client& client, std::string url, std::string body = "{}",
                std::vector<Header> headers = {}) {
    return run(exchange(client, Request{std::move(url), std::move(body), std::move(headers)}));
  }
  // Uses the fixture's shared client, so connection reuse and the time limit are those of
  // `client_`.
  Exchange post(std::string url, std::string body = "{}", std::vector<Header> headers = {}) {
    return post(*client_, std::move(url), std::move(body), std::move(headers));
  }
};

TEST_F(ClientTest, SendsExactlyTheRequestItWasGiven) {
  // The body holds a two-byte UTF-8 sequence, a slash and an escaped quote, so equality on the
  // server side shows it left byte for byte, without re-encoding.
  const Exchange answer = post(base_url_ + "/api/v1/products/", "{\"a\":\"\xC3\xBC/\\\"\"}",
                               {{"cookie", "sid=S1"}, {"authorization", "Bearer T1"}});
  ASSERT_FALSE(answer.error) << rejection(answer);
  const std::vector<ReceivedRequest> received = server_.requests();
  ASSERT_EQ(received.size(), 1U);
  const ReceivedRequest& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/products/");
  // No user-agent, no accept-encoding, no expect, nothing else.
  EXPECT_THAT(request.header_names(), ElementsAre("host", "accept", "content-type", "cookie",
                                                  "authorization", "content-length"));
  // The host header carries the port because the test server listens on a port that is not the
  // scheme's default.
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("cookie"), "sid=S1");
  EXPECT_EQ(request.header("authorization"), "Bearer T1");
  EXPECT_EQ(request.body, "{\"a\":\"\xC3\xBC/\\\"\"}");
}

TEST_F(ClientTest, GetCarriesItsAcceptHeaderAndNoBody) {
  // The fourth field picks the method and the fifth replaces the default accept value. With an
  // empty GET body no content-type or content-length is sent.
  Request request{base_url_ + "/stable/manifest.json", "", {}, Method::kGet, "application/json"};
  const Exchange answer = run(exchange(*client_, std::move(request)));
  ASSERT_FALSE(answer.error) << rejection(answer);
  const std::vector<ReceivedRequest> received = server_.requests();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/stable/manifest.json");
  EXPECT_THAT(received[0].header_names(), ElementsAre("host", "accept"));
  EXPECT_EQ(received[0].header("accept"), "application/json");
  EXPECT_EQ(received[0].body, "");
}

TEST_F(ClientTest, KeepsEveryHeaderOfTheAnswerInOrder) {
  // The names differ in case and a different header sits between the two cookies, to test
  // case-insensitive lookup and order together.
  server_.set_handler([](const ReceivedRequest&) {
    return reply(200, "body",
                 {{"Set-Cookie", "a=1; path=/"},
                  {"x-other", "v"},
                  {"set-cookie", "sid=2"},
                  {"x-padded", " \tv  w \t "},
                  // Folded over three lines: each continuation is joined with one space.
                  {"x-folded", "first  part \r\n \t second\t\r\n\tthird "}});
  });
  // Copies each view into a string before the Response goes out of scope at `co_return`.
  auto values_of = [](Client& client, std::string url,
                      std::string name) -> runtime::Task<std::vector<std::string>> {
    Request request{std::move(url), "{}", {}};
    Expected<Response, HttpError> response = co_await client.send(std::move(request));
    std::vector<std::string> values;
    for (const std::string_view value : response->header_values(name)) {
      values.emplace_back(value);
    }
    co_return values;
  };
  // Looking up "SET-COOKIE" finds both "Set-Cookie" and "set-cookie" in the order sent, and skips
  // "x-other" between them.
  EXPECT_THAT(run(values_of(*client_, base_url_ + "/", "SET-COOKIE")),
              ElementsAre("a=1; path=/", "sid=2"));
  // The blanks around a value are not part of it; those inside are.
  EXPECT_THAT(run(values_of(*client_, base_url_ + "/", "x-padded")), ElementsAre("v  w"));
  // Traced: "first  part " then a fold then "second\t" then a fold then "third ". The blanks on
  // both sides of each fold become one space and the trailing blank goes, while the double space
  // inside stays.
  EXPECT_THAT(run(values_of(*client_, base_url_ + "/", "x-folded")),
              ElementsAre("first  part second third"));
}

TEST_F(ClientTest, LargeBodyGoesOutWithoutWaitingForAnInterimAnswer) {
  // The test server never sends "100 Continue": a request that asked for one would wait for it.
  for (const std::size_t size :
       {std::size_t{1} << 10, (std::size_t{1} << 20) + 1, std::size_t{2} << 20}) {
    // Two quotes plus size-2 letters make exactly `size` bytes of valid JSON. The sizes are 1 KiB,
    // one byte past 1 MiB, and 2 MiB.
    const std::string body = "\"" + std::string(size - 2, 'x') + "\"";
    // The server keeps every request across iterations, so the count before each post is taken to
    // find the new one.
    const std::size_t before = server_.requests().size();
    const Exchange answer = post(base_url_ + "/api/v1/basket/", body);
    ASSERT_EQ(answer.status, 200) << size << ": " << rejection(answer);
    const std::vector<ReceivedRequest> received = server_.requests();
    ASSERT_EQ(received.size(), before + 1) << size;
    // No expect header is in the list, so the client never waits for an interim answer whatever
    // the body size.
    EXPECT_THAT(received.back().header_names(),
                ElementsAre("host", "accept", "content-type", "content-length"))
        << size;
    EXPECT_EQ(received.back().header("content-length"), std::to_string(size));
    EXPECT_EQ(received.back().body, body) << size;
  }
}

struct BodyLimitCase {
  std::uint64_t limit;
  std::size_t body_bytes;
  std::size_t chunk_bytes;  // the body arrives in pieces of this size; 0: at once
  // Whether the body is expected to be delivered in full, rather than refused as too large.
  bool read;
};

TEST_F(ClientTest, BodyMayBeExactlyAsLongAsItsLimit) {
  // Cases cover one under, at and one over the limit, arrival in pieces, and a zero limit. With
  // 1001 bytes in pieces of 250 the limit is crossed only by the fifth piece of one byte, so the
  // count must run across pieces.
  const BodyLimitCase cases[] = {
      {1000, 999, 0, true},    {1000, 1000, 0, true},    {1000, 1001, 0, false},
      {1000, 1000, 250, true}, {1000, 1001, 250, false}, {0, 0, 0, true},
      {0, 1, 0, false},
  };
  for (const BodyLimitCase& c : cases) {
    const std::string label = std::to_string(c.body_bytes) + " bytes, limit " +
                              std::to_string(c.limit) + ", pieces of " +
                              std::to_string(c.chunk_bytes);
    // `c` refers into `cases`, which outlives every request of the loop, so the handler may
    // capture it by reference.
    server_.set_handler([&c](const ReceivedRequest&) {
      ScriptedReply scripted = reply(200, std::string(c.body_bytes, 'b'));
      if (c.chunk_bytes > 0) {
        scripted.body_chunk_pause = 1ms;
        scripted.body_chunk_bytes = c.chunk_bytes;
      }
      return scripted;
    });
    Request request{base_url_ + "/manifest.json", "", {}, Method::kGet};
    // The limit is set per request through its settings, not on the client.
    request.settings.max_body_bytes = c.limit;
    const Exchange answer = run(exchange(*client_, std::move(request)));
    // Status stays 200 even when the body is refused, because the head had already been handed
    // over.
    EXPECT_EQ(answer.status, 200) << label;
    if (c.read) {
      EXPECT_EQ(rejection(answer), "") << label;
      EXPECT_EQ(answer.body.size(), c.body_bytes) << label;
    } else {
      const std::string cause =
          "the answer is too large (more than " + std::to_string(c.limit) + " bytes)";
      // The cause appears twice, once in the message and once as the first entry of the chain, as
      // `CauseIsRepeatedAsFirstEntryOfTheChain` shows.
      EXPECT_EQ(rejection(answer), "request or response body error: " + cause + ": " + cause)
          << label;
      EXPECT_EQ(kind_of(answer), std::pair(ErrorKind::kBody, Failure::kTooLarge)) << label;
    }
  }
}

struct BuilderCase {
  std::string url;  // relative to nothing; "{base}" is replaced by the test server's address
  std::vector<Header> headers;
  std::string rejection;
};

TEST_F(ClientTest, RequestThatCannotBeBuiltSendsNothing) {
  const std::string header_error =
      "builder error: failed to parse header value: failed to parse header value";
  // Only the disallowed-scheme case names the URL in its text. The header cases use LF, CR, DEL,
  // NUL and a low control byte. NUL is kept by giving the string constructor the length 8, since a
  // plain literal would end before it. The last header case puts a bad value after a valid header.
  const BuilderCase cases[] = {
      {"/api/v1/login/",
       {},
       "builder error: relative URL without a base: relative URL without a base"},
      {"", {}, "builder error: relative URL without a base: relative URL without a base"},
      {"shop.velmora.example/api/v1/login/",
       {},
       "builder error: relative URL without a base: relative URL without a base"},
      {"mailto:shop@velmora.example",
       {},
       "builder error for url (mailto:shop@velmora.example): URL scheme is not allowed: URL scheme "
       "is not allowed"},
      {"https://:443/api/v1/login/", {}, "builder error: empty host: empty host"},
      {"https://shop velmora/api/v1/login/",
       {},
       "builder error: invalid domain character: invalid domain character"},
      {"https://127.0.0.1:99999/api/v1/login/",
       {},
       "builder error: invalid port number: invalid port number"},
      {"{base}/x", {{"cookie", "sid=a\nb"}}, header_error},
      {"{base}/x", {{"cookie", "sid=a\rb"}}, header_error},
      {"{base}/x", {{"cookie", "sid=\x7F"}}, header_error},
      {"{base}/x", {{"authorization", std::string("Bearer \0", 8)}}, header_error},
      {"{base}/x", {{"cookie", "sid=ok"}, {"authorization", "Bearer \x1F"}}, header_error},
      // The URL is looked at before the headers.
      {"/x",
       {{"cookie", "sid=\n"}},
       "builder error: relative URL without a base: relative URL without a base"},
  };
  for (const BuilderCase& c : cases) {
    std::string url = c.url;
    if (url.starts_with("{base}")) {
      // Six is the length of "{base}". Only a leading placeholder is replaced.
      url.replace(0, 6, base_url_);
    }
    const Exchange answer = post(url, "{}", c.headers);
    EXPECT_EQ(rejection(answer), c.rejection) << c.url;
    EXPECT_EQ(kind_of(answer), std::pair(ErrorKind::kBuilder, Failure::kOther)) << c.url;
  }
  // No handshake and no request means every case failed before any connection was opened.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(server_.handshakes(), 0U);
}

TEST_F(ClientTest, HeadIsHandedOverWhileTheBodyIsStillComing) {
  // A body that would outlast the client's time limit: waiting for it before handing over the
  // head would end in a time-out instead of the status.
  auto client = testing::make_client(5s);
  server_.set_handler([](const ReceivedRequest& request) {
    ScriptedReply scripted = reply(500, std::string(10, 'x'));
    // Only "/slow" pauses before its body, so the second request is answered at once.
    if (request.target == "/slow") {
      scripted.body_chunk_pause = 60s;
    }
    return scripted;
  });
  EXPECT_EQ(run(status_only(*client, Request{base_url_ + "/slow", "{}", {}})), 500);
  // The dropped answer ended its transfer, so its connection is not used again.
  const Exchange next = post(*client, base_url_ + "/next");
  EXPECT_EQ(next.status, 500);
  const std::vector<ReceivedRequest> received = server_.requests();
  ASSERT_EQ(received.size(), 2U);
  // The server numbers connections from 1. Different numbers show the second request needed a new
  // connection.
  EXPECT_EQ(received[0].connection, 1U);
  EXPECT_EQ(received[1].connection, 2U);
}

struct TimeLimitCase {
  std::string name;
  std::chrono::milliseconds limit;
  std::chrono::milliseconds head_delay;
  std::chrono::milliseconds body_pause;  // before the single chunk of the body
  bool head_arrives;
};

TEST_F(ClientTest, OneTimeLimitRunsFromTheStartUntilTheBodyIsRead) {
  // In the third case 1500ms before the head plus 2s before the body make 3.5s, over the 3s limit,
  // though each part alone is under it.
  const TimeLimitCase cases[] = {
      {"before the head", 1s, 30s, 0ms, false},
      {"while the body is read", 1s, 0ms, 30s, true},
      // Neither part alone is too slow; together they are.
      {"head and body together", 3s, 1500ms, 2s, true},
  };
  for (const TimeLimitCase& c : cases) {
    auto client = testing::make_client(c.limit);
    server_.set_handler([&c](const ReceivedRequest&) {
      ScriptedReply scripted = reply(200, "[]");
      scripted.delay_before_head = c.head_delay;
      scripted.body_chunk_pause = c.body_pause;
      // Two bytes is the size of "[]", so the whole body is one chunk sent after `body_pause`.
      scripted.body_chunk_bytes = 2;
      return scripted;
    });
    const std::string url = base_url_ + "/api/v1/products/";
    const Exchange answer = post(*client, url);
    // A time-out before the head is a sending error that names the URL. After the head it is a
    // body error without the URL.
    EXPECT_EQ(rejection(answer),
              c.head_arrives
                  ? "request or response body error: operation timed out: operation timed out"
                  : "error sending request for url (" + url +
                        "): operation timed out: operation timed out")
        << c.name;
    // The default 0 shows that no head reached the client.
    EXPECT_EQ(answer.status, c.head_arrives ? 200 : 0) << c.name;
    EXPECT_EQ(kind_of(answer), std::pair(c.head_arrives ? ErrorKind::kBody : ErrorKind::kSending,
                                         Failure::kTimedOut))
        << c.name;
  }
}

TEST_F(ClientTest, ConnectionResetMidBodyIsABodyError) {
  server_.set_handler([](const ReceivedRequest&) {
    ScriptedReply scripted = reply(200, std::string(1000, 'x'));
    // The server drops the connection after 10 of the 1000 bytes, so the head has arrived but the
    // body cannot be completed.
    scripted.reset_after_body_bytes = 10;
    return scripted;
  });
  const Exchange answer = post(base_url_ + "/");
  ASSERT_TRUE(answer.error);
  ASSERT_EQ(answer.error->causes().size(), 1U);
  const std::string& cause = answer.error->causes()[0];
  EXPECT_FALSE(cause.empty());
  // The cause text comes from the transport and is not fixed, so the test only checks that the
  // message is the body prefix plus that single cause, stated once.
  EXPECT_EQ(answer.error->message(), "request or response body error: " + cause);
  EXPECT_EQ(answer.error->kind(), ErrorKind::kBody);
}

TEST_F(ClientTest, NoConnectionIsASendingError) {
  // A port that nothing listens on: bound, then closed again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // `sin_port` is left 0, so bind lets the kernel choose a free port, and getsockname reads it
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The scheme is https, but the connection is refused before any TLS begins, so the failure is
  // kConnect.
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  const Exchange answer = post(url);
  ASSERT_TRUE(answer.error);
  ASSERT_EQ(answer.error->causes().size(), 1U);
  EXPECT_EQ(answer.error->message(),
            "error sending request for url (" + url + "): " + answer.error->causes()[0]);
  EXPECT_EQ(kind_of(answer), std::pair(ErrorKind::kSending, Failure::kConnect));
}

struct PeerCase {
  std::string name;
  const fixtures::TestCertificates* server;
  // False builds a client with default settings, whose trust comes from the system store only.
  bool client_trusts_test_ca;
};

TEST_F(ClientTest, RefusesAPeerItCannotVerify) {
  const PeerCase cases[] = {
      {"certificate of an unknown CA", &testing::tls().untrusted, true},
      {"certificate for another host name", &testing::tls().wrong_host, true},
      {"test CA not trusted, system store only", &testing::tls().trusted, false},
  };
  // Each case starts its own server with the given certificate, separate from the fixture's
  // server.
  for (const PeerCase& c : cases) {
    TestServer peer(testing::server_options(*c.server),
                    [](const ReceivedRequest&) { return reply(200, "{}"); });
    std::unique_ptr<Client> client =
        c.client_trusts_test_ca ? testing::make_client() : std::move(*Client::create({}));
    const std::string url = peer.base_url() + "/api/v1/login/";
    const Exchange answer = post(*client, url);
    ASSERT_TRUE(answer.error) << c.name;
    ASSERT_EQ(answer.error->causes().size(), 1U) << c.name;
    EXPECT_EQ(answer.error->message(),
              "error sending request for url (" + url + "): " + answer.error->causes()[0])
        << c.name;
    EXPECT_EQ(kind_of(answer), std::pair(ErrorKind::kSending, Failure::kTls)) << c.name;
    // The handshake fails before any request is written, so the peer records nothing.
    EXPECT_TRUE(peer.requests().empty()) << c.name;
  }
}

// A proxy that only tunnels (CONNECT), one connection at a time, noting where it was asked to go.
class TunnelProxy {
 public:
  // Binding to port 0 on loopback takes a free port. It is read into `port_` before the serving
  // thread starts, so `url()` is valid as soon as construction ends.
  TunnelProxy() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 8);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;
  // Shutting down the listening socket wakes a blocked accept4 with an error. Shutting down the
  // client socket under the lock ends a tunnel blocked in read or poll. The listening socket is
  // closed only after join, so the thread never uses a closed descriptor.
  ~TunnelProxy() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (client_fd_ >= 0) {
        ::shutdown(client_fd_, SHUT_RDWR);
      }
    }
    thread_.join();
    ::close(listen_fd_);
  }

  // The proxy speaks plain HTTP. The client sends CONNECT in clear and then runs TLS inside the
  // tunnel.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy under the lock, because the serving thread appends to the list.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Serves one connection at a time until accept fails or `stopping_` is set. `client_fd_` is
  // published and reset under the same mutex the destructor takes, so the destructor only ever
  // shuts down a descriptor still open.
  void serve() {
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        return;
      }
      {
        std::lock_guard lock(mutex_);
        // A connection accepted just as the destructor ran is closed unserved.
        if (stopping_) {
          ::close(client);
          return;
        }
        client_fd_ = client;
      }
      tunnel(client);
      std::lock_guard lock(mutex_);
      client_fd_ = -1;
      ::close(client);
    }
  }

  // Reads the CONNECT head one byte at a time, so no byte after the blank line, such as the start
  // of the TLS handshake, is consumed. It records the request line, connects to the named loopback
  // port, answers 200, then relays bytes both ways until one side closes.
  void tunnel(int client) {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::read(client, &c, 1) == 1) {
      head += c;
    }
    const std::string request_line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request_line);
    }
    const std::size_t colon = request_line.rfind(':');
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(request_line.substr(colon + 1))));
    if (!request_line.starts_with("CONNECT 127.0.0.1:") ||
        ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(target);
      return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::send(client, established.data(), established.size(), MSG_NOSIGNAL) < 0) {
      ::close(target);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16 * 1024];
    // Blocks without a timeout. Hang-up or an error on either side also sets `revents`, so the
    // following read returns 0 or less and the relay ends.
    while (::poll(ends, 2, -1) > 0) {
      // When both ends are ready the client side is read first, and the other end is served on the
      // next round.
      const int from = (ends[0].revents != 0) ? 0 : 1;
      const ssize_t got = ::read(ends[from].fd, buffer, sizeof buffer);
      if (got <= 0 ||
          ::send(ends[1 - from].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) < 0) {
        break;
      }
    }
    ::close(target);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  // -1 while no connection is being tunnelled.
  int client_fd_ = -1;
  bool stopping_ = false;
};

// Sets environment variables for one test and puts the old values back. Only used while no
// transfer runs, since libcurl reads them when a transfer starts.
class ScopedEnvironment {
 public:
  // Records each variable's old value, or nullopt if it was unset, before overwriting it, so the
  // destructor can tell restoring from removing.
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Puts each variable back to its recorded value, or removes it if it had none.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ClientTest, HonoursTheProxyEnvironment) {
  TunnelProxy proxy;
  // The client asks the proxy for the test server's own loopback address and port.
  const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1";
  {
    // Both lower- and upper-case names are set, and `no_proxy` is emptied so that loopback is not
    // excluded from the proxy.
    ScopedEnvironment environment({{"https_proxy", proxy.url()},
                                   {"HTTPS_PROXY", proxy.url()},
                                   {"no_proxy", ""},
                                   {"NO_PROXY", ""}});
    // The client is created and used inside the scope, while the variables are in force.
    auto client = testing::make_client();
    const Exchange through = post(*client, base_url_ + "/through");
    EXPECT_EQ(through.status, 200) << rejection(through);
  }
  // Checked after the scope ends: the proxy saw exactly one CONNECT.
  EXPECT_THAT(proxy.requests(), ElementsAre(target));
  {
    ScopedEnvironment environment({{"https_proxy", proxy.url()},
                                   {"HTTPS_PROXY", proxy.url()},
                                   {"no_proxy", "127.0.0.1"},
                                   {"NO_PROXY", "127.0.0.1"}});
    auto client = testing::make_client();
    EXPECT_EQ(post(*client, base_url_ + "/direct").status, 200);
  }
  // Still one entry, so the second request bypassed the proxy. The server's count of two shows it
  // arrived all the same.
  EXPECT_THAT(proxy.requests(), ElementsAre(target));
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(ClientTest, ReusesItsConnection) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post(base_url_ + "/").status, 200);
  }
  // One TLS handshake for five requests shows they all went over the same connection.
  EXPECT_EQ(server_.handshakes(), 1U);
}

// Answers "/hop/{k}" with a relative redirect to "/hop/{k+1}" until `redirects` were made.
fixtures::Handler redirect_chain(int redirects) {
  return [redirects](const ReceivedRequest& request) {
    // `substr(5)` skips "/hop/", so "/hop/3" gives 3. With `redirects` 10, hops 0 to 9 redirect
    // and hop 10 answers 200: ten redirects, eleven requests.
    const int hop = std::stoi(request.target.substr(5));
    if (hop < redirects) {
      return reply(307, "", {{"location", "/hop/" + std::to_string(hop + 1)}});
    }
    return reply(200, "arrived");
  };
}

TEST_F(ClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  server_.set_handler(redirect_chain(10));
  const Exchange followed = post(base_url_ + "/hop/0");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  // The reported URL is that of the final answer, not the one first asked for.
  EXPECT_EQ(followed.url, base_url_ + "/hop/10");

  server_.set_handler(redirect_chain(11));
  const Exchange refused = post(base_url_ + "/hop/0");
  // With 11, hops 0 to 10 all redirect. The eleventh redirect, to "/hop/11", is refused, and its
  // target is the URL named in the error.
  EXPECT_EQ(rejection(refused), "error following redirect for url (" + base_url_ +
                                    "/hop/11): too many redirects: too many redirects");
  EXPECT_EQ(kind_of(refused), std::pair(ErrorKind::kRedirect, Failure::kTooManyRedirects));
  // Eleven requests for the followed chain plus eleven for the refused one, which never requests
  // "/hop/11".
  EXPECT_EQ(server_.requests().size(), 11U + 11U);
}

struct RedirectMethodCase {
  int status;
  std::string method;  // of the request that follows
  std::string body;
};

TEST_F(ClientTest, RedirectKeepsOrDropsTheBodyByStatus) {
  // 301, 302 and 303 turn the follow-up into a GET without body or content-type. 307 and 308
  // resend the POST and its body unchanged.
  const RedirectMethodCase cases[] = {
      {301, "GET", ""},           {302, "GET", ""},           {303, "GET", ""},
      {307, "POST", "{\"k\":1}"}, {308, "POST", "{\"k\":1}"},
  };
  for (const RedirectMethodCase& c : cases) {
    server_.set_handler([&c](const ReceivedRequest& request) {
      return request.target == "/from" ? reply(c.status, "", {{"location", "/to"}})
                                       : reply(200, "done");
    });
    // Each iteration adds two requests, the original and the one that follows the redirect.
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(post(base_url_ + "/from", "{\"k\":1}").body, "done");
    const std::vector<ReceivedRequest> received = server_.requests();
    ASSERT_EQ(received.size(), before + 2);
    const ReceivedRequest& followed = received.back();
    EXPECT_EQ(followed.target, "/to");
    EXPECT_EQ(followed.method, c.method) << c.status;
    EXPECT_EQ(followed.body, c.body) << c.status;
    EXPECT_EQ(followed.header("content-type").has_value(), c.method == "POST") << c.status;
  }
}

TEST_F(ClientTest, StatusesThatAreNotFollowedComeBackAsTheyAre) {
  // These statuses carry a location, but the client hands them back instead of following it.
  for (const int status : {300, 304, 305}) {
    server_.set_handler([status](const ReceivedRequest&) {
      return reply(status, "", {{"location", "/elsewhere"}});
    });
    EXPECT_EQ(post(base_url_ + "/").status, status);
  }
  // Every recorded request targets "/", so no location was ever requested.
  for (const ReceivedRequest& request : server_.requests()) {
    EXPECT_EQ(request.target, "/");
  }
}

TEST_F(ClientTest, SessionHeadersStayWithTheirOrigin) {
  // Captures `this` to read `base_url_`, so the other origin sends the client back to the first
  // server's "/back".
  TestServer other(testing::server_options(testing::tls().trusted), [this](const ReceivedRequest&) {
    return reply(307, "", {{"location", base_url_ + "/back"}});
  });
  const std::string other_url = other.base_url() + "/other";
  // The path is /same, then /start-other on the same origin, then the other server, then /back on
  // the first server.
  server_.set_handler([other_url](const ReceivedRequest& request) {
    if (request.target == "/same") {
      return reply(307, "", {{"location", "/start-other"}});
    }
    if (request.target == "/start-other") {
      return reply(307, "", {{"location", other_url}});
    }
    return reply(200, "done");
  });
  const std::vector<Header> session = {{"cookie", "sid=S"}, {"authorization", "Bearer T"}};
  // A GET: a request with a body is not redirected to another origin at all.
  EXPECT_EQ(run(exchange(*client_, Request{base_url_ + "/same", "", session, Method::kGet})).body,
            "done");

  // Same origin: kept. After the change to another port: dropped, also back on the first one.
  std::vector<ReceivedRequest> here = server_.requests();
  ASSERT_EQ(here.size(), 3U);
  // The first two requests, /same and /start-other, stayed on the starting origin.
  for (const ReceivedRequest& request : {here[0], here[1]}) {
    EXPECT_EQ(request.header("cookie"), "sid=S") << request.target;
    EXPECT_EQ(request.header("authorization"), "Bearer T") << request.target;
  }
  const std::vector<ReceivedRequest> there = other.requests();
  ASSERT_EQ(there.size(), 1U);
  // The default accept value is still sent after the session headers are gone, even once back on
  // the first server.
  for (const ReceivedRequest& request : {there[0], here[2]}) {
    EXPECT_EQ(request.header("accept"), "*/*") << request.target;
    EXPECT_FALSE(request.header("cookie")) << request.target;
    EXPECT_FALSE(request.header("authorization")) << request.target;
  }
}

TEST_F(ClientTest, RedirectThatCannotBeFollowed) {
  server_.set_handler([](const ReceivedRequest&) {
    return reply(302, "", {{"location", "ftp://files.example/"}});
  });
  const Exchange answer = post(base_url_ + "/start");
  // Unlike the too-many-redirects case, the URL named here is the one that sent the redirect, not
  // its target.
  EXPECT_EQ(rejection(answer), "error following redirect for url (" + base_url_ +
                                   "/start): URL scheme is not allowed: URL scheme is not allowed");
  EXPECT_EQ(kind_of(answer), std::pair(ErrorKind::kRedirect, Failure::kOther));
}

TEST(ClientCreateTest, FailsOnAnUnusableCaFile) {
  fixtures::TempDir folder;
  const std::filesystem::path missing = folder.path() / "missing.pem";
  const std::filesystem::path not_pem = folder.path() / "not.pem";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before `create` reads it.
  std::ofstream(not_pem) << "no certificate here\n";
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, "cannot open the CA file " + missing.string()},
      {not_pem, "no certificate in the CA file " + not_pem.string()},
  };
  for (const auto& [file, text] : cases) {
    // The settings give the time limit and the CA file to load. Both cases fail at creation,
    // before any request.
    auto client = Client::create({10s, file});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rejection_text(), text);
  }
}

// Codes without a known reason phrase show "<unknown status code>". Status errors carry no cause,
// so no text is repeated.
TEST(ErrorTextTest, StatusErrorNamesCodeReasonAndUrl) {
  const std::pair<int, std::string> cases[] = {
      {400, "HTTP status client error (400 Bad Request) for url (U)"},
      {403, "HTTP status client error (403 Forbidden) for url (U)"},
      {404, "HTTP status client error (404 Not Found) for url (U)"},
      {418, "HTTP status client error (418 I'm a teapot) for url (U)"},
      {422, "HTTP status client error (422 Unprocessable Entity) for url (U)"},
      {451, "HTTP status client error (451 Unavailable For Legal Reasons) for url (U)"},
      {420, "HTTP status client error (420 <unknown status code>) for url (U)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (U)"},
  };
  for (const auto& [status, text] : cases) {
    const HttpError error = status_error(status, "U");
    EXPECT_EQ(error.rejection_text(), text);
    EXPECT_TRUE(error.causes().empty());
    EXPECT_EQ(error.kind(), ErrorKind::kStatus);
  }
}

// Each kind of error prefixes its message, names the URL when given one, and repeats the cause at
// the end.
TEST(ErrorTextTest, CauseIsRepeatedAsFirstEntryOfTheChain) {
  const std::tuple<HttpError, std::string, ErrorKind> cases[] = {
      {builder_error("c"), "builder error: c: c", ErrorKind::kBuilder},
      {builder_error("u", "c"), "builder error for url (u): c: c", ErrorKind::kBuilder},
      {sending_error("u", "c"), "error sending request for url (u): c: c", ErrorKind::kSending},
      {redirect_error("u", "c"), "error following redirect for url (u): c: c",
       ErrorKind::kRedirect},
      {body_error("c"), "request or response body error: c: c", ErrorKind::kBody},
      {decode_error("c"), "error decoding response body: c: c", ErrorKind::kDecode},
  };
  for (const auto& [error, text, kind] : cases) {
    EXPECT_EQ(error.rejection_text(), text);
    EXPECT_THAT(error.causes(), ElementsAre("c"));
    EXPECT_EQ(error.kind(), kind) << text;
    // Handed on as the program's error, the text stays as it is.
    EXPECT_EQ(Error(error), Error(text.substr(0, text.size() - 3), {"c"}));
  }
}

}  // namespace
}  // namespace velmora::http
