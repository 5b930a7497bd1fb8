// The HTTP transport on the engine's own network library: its TLS (GIO, the
// system's certificates) and its proxy resolver. GLib, GIO and libsoup only,
// so the tools and tests that fetch updates need no window system.
#include <libsoup/soup.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "update/http_transport.h"
#include "update/stall_window.h"

namespace qos::update {
namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// libsoup has neither a connection limit nor a low-speed limit, and its own
// I/O timeout would cut a slow but moving transfer: a watcher thread cancels
// the request when one of the limits passes.
class Watchdog {
 public:
  Watchdog(const TransportRequest& request, GCancellable* cancellable)
      : request_(request),
        cancellable_(cancellable),
        window_(request.low_speed_bytes, request.low_speed_time),
        thread_([this] { watch(); }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Connecting has a limit of its own; the pace is judged from its end, and
  // again from the head, so the wait for the head has one window.
  void connecting(bool now) {
    std::lock_guard lock(mutex_);
    connecting_since_ = now ? std::optional(Clock::now()) : std::nullopt;
    if (!now) window_.restart(Clock::now(), received_.load(std::memory_order_relaxed));
  }
  void head_arrived() {
    std::lock_guard lock(mutex_);
    window_.restart(Clock::now(), received_.load(std::memory_order_relaxed));
  }
  void received(size_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }
  bool fired() const { return fired_.load(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    window_.restart(Clock::now(), 0);
    while (!done_) {
      auto wake_at = Clock::now() + std::chrono::seconds(1);
      if (request_.deadline) wake_at = std::min(wake_at, *request_.deadline);
      wake_.wait_until(lock, wake_at, [this] { return done_; });
      if (done_) break;
      const auto now = Clock::now();
      bool expired = request_.deadline && now >= *request_.deadline;
      if (connecting_since_) {
        expired = expired || now - *connecting_since_ >= request_.connect_time;
      } else {
        expired = expired || window_.stalled(now, received_.load(std::memory_order_relaxed));
      }
      if (expired) {
        fired_ = true;
        g_cancellable_cancel(cancellable_);
        break;
      }
    }
  }

  const TransportRequest& request_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::optional<Clock::time_point> connecting_since_;
  StallWindow window_;
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Runs what is ready on a request's context; bounded, in case something
// keeps rescheduling itself.
void drain_context(GMainContext* context) {
  for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

struct Trust {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  GObjectPtr<GTlsCertificate> extra_ca;
};

// Called only when the system's verification refused the peer.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags,
                               gpointer data) {
  const auto* trust = static_cast<const Trust*>(data);
  if (trust->accept_invalid_certs) return TRUE;
  // Without host names the chain is still verified, only the identity not.
  GObjectPtr<GSocketConnectable> identity;
  if (!trust->accept_invalid_hostnames) {
    GUri* uri = soup_message_get_uri(message);
    identity.reset(
        g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(g_uri_get_port(uri))));
  }
  if (trust->accept_invalid_hostnames) {
    GTlsDatabase* system = g_tls_backend_get_default_database(g_tls_backend_get_default());
    if (system) {
      const GTlsCertificateFlags errors = g_tls_database_verify_chain(
          system, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr, nullptr,
          G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
      g_object_unref(system);
      if (errors == 0) return TRUE;
    }
  }
  return trust->extra_ca &&
         g_tls_certificate_verify(peer, identity.get(), trust->extra_ca.get()) == 0;
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                      gpointer data) {
  auto* watchdog = static_cast<Watchdog*>(data);
  // HTTP/1.1 only, whatever the server offers. Over HTTP/2 this libsoup
  // waits out the stall limit on a body that ends short of its length, where
  // HTTP/1.1 fails at once; one GET per session gains nothing from HTTP/2.
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
    const gchar* const protocols[] = {"http/1.1", nullptr};
    g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(connection), protocols);
  }
  if (event == G_SOCKET_CLIENT_RESOLVING) watchdog->connecting(true);
  if (event == G_SOCKET_CLIENT_COMPLETE) watchdog->connecting(false);
}

GObjectPtr<SoupSession> make_session(const TransportRequest& request) {
  GObjectPtr<GProxyResolver> fixed;
  GProxyResolver* resolver = nullptr;
  switch (request.proxy.kind) {
    case ProxyRouteKind::kDirect: break;
    case ProxyRouteKind::kFixed:
      fixed.reset(g_simple_proxy_resolver_new(request.proxy.url.c_str(), nullptr));
      resolver = fixed.get();
      break;
    case ProxyRouteKind::kSystem: resolver = g_proxy_resolver_get_default(); break;
  }
  // No I/O timeout of the library's own: the watchdog holds the limits.
  GObjectPtr<SoupSession> session(
      soup_session_new_with_options("user-agent", request.user_agent.c_str(), "timeout", 0u,
                                    "idle-timeout", 0u, "proxy-resolver", resolver, nullptr));
  // The body is counted and capped as it travels, so it must not be decoded.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  return session;
}

// Ends a request in the order libsoup needs, on every return path: the
// session aborted (over HTTP/2 a connection otherwise outlives its session,
// socket and all), then the request's context drained of what that
// scheduled; only then do the objects go.
class Ending {
 public:
  Ending(GMainContext* context, GCancellable* cancellable, SoupSession* session,
         SoupMessage* message, const GObjectPtr<GInputStream>& body,
         std::initializer_list<void*> handler_data)
      : context_(context),
        cancellable_(cancellable),
        session_(session),
        message_(message),
        body_(body),
        handler_data_(handler_data) {}
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  ~Ending() {
    // An unread body is not drained: a cancelled close drops the connection.
    g_cancellable_cancel(cancellable_);
    if (body_) g_input_stream_close(body_.get(), cancellable_, nullptr);
    for (void* data : handler_data_) g_signal_handlers_disconnect_by_data(message_, data);
    soup_session_abort(session_);
    drain_context(context_);
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  SoupSession* session_;
  SoupMessage* message_;
  const GObjectPtr<GInputStream>& body_;
  std::vector<void*> handler_data_;
};

TransportOutcome send_on_this_thread(GMainContext* context, const TransportRequest& request,
                                     const TransportCallbacks& callbacks) {
  // Declared before the session and the message, whose handlers use them, so
  // they outlive both.
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  Trust trust{request.accept_invalid_certs, request.accept_invalid_hostnames, nullptr};
  if (!request.extra_trusted_pem.empty()) {
    trust.extra_ca.reset(
        g_tls_certificate_new_from_pem(request.extra_trusted_pem.c_str(), -1, nullptr));
  }
  Watchdog watchdog(request, cancellable.get());

  GObjectPtr<SoupSession> session = make_session(request);
  GObjectPtr<SoupMessage> message(soup_message_new("GET", request.url.c_str()));
  if (!session || !message) return TransportOutcome::kRequestFailed;
  GObjectPtr<GInputStream> body;
  const Ending ending(context, cancellable.get(), session.get(), message.get(), body,
                      {&trust, &watchdog});
  // Any outcome but a complete or stopped one is the limit's when it fired.
  auto failed = [&](TransportOutcome outcome) {
    return watchdog.fired() ? TransportOutcome::kLimitPassed : outcome;
  };

  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : *request.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), &trust);
  g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &watchdog);

  body.reset(soup_session_send(session.get(), message.get(), cancellable.get(), nullptr));
  watchdog.connecting(false);
  if (!body) return failed(TransportOutcome::kRequestFailed);
  watchdog.head_arrived();

  SoupMessageHeaders* answer = soup_message_get_response_headers(message.get());
  TransportHead head{static_cast<long>(soup_message_get_status(message.get())), std::nullopt,
                     std::nullopt};
  if (const char* length = soup_message_headers_get_one(answer, "Content-Length"))
    head.content_length = length;
  if (const char* location = soup_message_headers_get_one(answer, "Location"))
    head.location = location;

  if (!callbacks.on_head(head)) return TransportOutcome::kStopped;
  // The library ends a body cut short at a connection's close without an
  // error; the announced length tells.
  const bool length_known =
      soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH;
  const goffset announced = length_known ? soup_message_headers_get_content_length(answer) : 0;
  goffset total = 0;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const gssize got =
        g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable.get(), nullptr);
    if (got < 0) return failed(TransportOutcome::kBodyFailed);
    if (got == 0) {
      if (length_known && total != announced) return failed(TransportOutcome::kBodyFailed);
      return TransportOutcome::kComplete;
    }
    total += got;
    watchdog.received(static_cast<size_t>(got));
    if (!callbacks.on_chunk(std::string_view(buffer.data(), static_cast<size_t>(got))))
      return TransportOutcome::kStopped;
  }
}

}  // namespace

TransportOutcome send_get(const TransportRequest& request, const TransportCallbacks& callbacks) {
  // The session and everything it schedules belong to this thread's own
  // context, never to the main loop's.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const TransportOutcome outcome = send_on_this_thread(context, request, callbacks);
  // What the freed session and connections left to do.
  drain_context(context);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

// The default resolver is GIO's own, kept for the process; not a reference of ours.
void prepare_http_transport() { static_cast<void>(g_proxy_resolver_get_default()); }

}  // namespace qos::update
