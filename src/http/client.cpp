#include "http/client.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "http/engine.h"
#include "http/trust_store.h"
#include "http/url.h"
#include "support/unique_fd.h"

namespace velmora::http {
namespace {

constexpr std::size_t kMaxEngines = 4;
// For the whole client, shared out among its engines. More requests at once wait for a
// connection, so that a burst cannot use up the process's file descriptors.
constexpr long kMaxConnectionsPerHost = 128;
constexpr long kMaxConnections = 256;

}  // namespace

Expected<std::unique_ptr<Client>> Client::create(const ClientOptions& options) {
  std::vector<X509Handle> extra_cas;
  if (!options.extra_ca_file.empty()) {
    auto read = read_certificates(options.extra_ca_file);
    if (!read) {
      return unexpected(std::move(read).error());
    }
    extra_cas = std::move(*read);
  }
  const auto trust = std::make_shared<TrustStore>(std::move(extra_cas));
  // OpenSSL spends milliseconds of one thread on each new connection, so a burst of new
  // connections is spread over a few transfer threads instead of queueing on one.
  const std::size_t engine_count =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxEngines);
  std::vector<std::shared_ptr<detail::Engine>> engines;
  for (std::size_t i = 0; i < engine_count; ++i) {
    auto engine = std::make_shared<detail::Engine>(options.total_timeout, trust);
    const auto share = [engine_count](long total) {
      return (total + static_cast<long>(engine_count) - 1) / static_cast<long>(engine_count);
    };
    auto started = engine->start(share(kMaxConnectionsPerHost), share(kMaxConnections));
    if (!started) {
      for (auto& running : engines) {
        running->shutdown();
      }
      return unexpected(std::move(started).error());
    }
    engines.push_back(std::move(engine));
  }
  return std::unique_ptr<Client>(new Client(std::move(engines)));
}

Client::Client(std::vector<std::shared_ptr<detail::Engine>> engines)
    : engines_(std::move(engines)) {}

Client::~Client() {
  for (auto& engine : engines_) {
    engine->shutdown();
  }
}

detail::Engine& Client::pick_engine() {
  // The least busy one, the first among equals: requests one after another all go to the first
  // engine and reuse its connection.
  detail::Engine* best = engines_.front().get();
  for (auto& engine : engines_) {
    if (engine->load() < best->load()) {
      best = engine.get();
    }
  }
  return *best;
}

runtime::Task<Expected<Response, HttpError>> Client::send(Request request) {
  auto url = parse_request_url(request.url);
  if (!url) {
    co_return unexpected(std::move(url).error());
  }
  for (const Header& header : request.headers) {
    if (!is_valid_header_value(header.value)) {
      co_return unexpected(builder_error("failed to parse header value"));
    }
  }
  UniqueFd body_file;
  if (const std::filesystem::path& path = request.settings.body_file; !path.empty()) {
    body_file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR));
    if (!body_file) {
      const int error = errno;
      co_return unexpected(builder_error(url->text, "cannot create " + path.string() + ": " +
                                                        std::generic_category().message(error)));
    }
  }
  std::shared_ptr<detail::Transfer> transfer =
      pick_engine().submit(std::move(*url), std::move(request), std::move(body_file));
  // From here on only the transfer is touched: the client may be gone when the head arrives.
  auto head = co_await transfer->head;
  if (!head) {
    co_return unexpected(std::move(head).error());
  }
  co_return Response(head->status, std::move(head->url), std::move(head->headers),
                     std::move(transfer));
}

}  // namespace velmora::http
