/*
 * Serves the exporter's pages through libmicrohttpd on an event loop, without threads of the
 * library's own: the loop watches the epoll descriptor of each listener, and Drive gives the
 * library its turn. A connection passes Accept and ConnectionEvent, each of its requests Begin,
 * Handle and Completed. A request is answered at once, or suspended while a probe or a password
 * check runs and then brought back through Resume, after which the library calls Handle again.
 * ClientConnection lasts as long as the connection, Scrape as long as one request. ProcessBounds
 * holds the limits shared with the other loops.
 */
#include "HttpFront.h"

#include "BasicCredentials.h"
#include "ListenAddress.h"
#include "ProbeExposition.h"
#include "PrometheusText.h"
#include "RequestPath.h"

#include <arpa/inet.h>
#include <cstring>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quenlo::exporter {

using quenlo::engine::Clock;
using quenlo::engine::ListenAddressText;

// What the exporter keeps per TCP connection: its socket, its client's address, the bound on its
// TLS handshake, and the raw target of its latest request as the client sent it, before the
// library decodes it.
struct ClientConnection {
    // -1 when the library does not tell the socket; such a connection gets neither a handshake nor
    // a deadline.
    int fd = -1;
    // The key its connections are counted under, not the text for the log. ConnectionClosed must
    // get the same key that Accept counted.
    std::string client;
    std::size_t listener = 0; // in the order of the addresses
    // Null on plain HTTP.
    std::unique_ptr<TlsHandshake> handshake;
    // Overwritten by each request on a kept-alive connection, so a Scrape takes its own copy.
    std::string rawTarget;
};

// The state of one request, made by the first call of Handle and deleted by Completed. Its address
// stands for the request in suspended_ and in the callbacks that answer it, so it must not move.
struct HttpFront::Scrape {
    MHD_Connection* connection = nullptr;
    std::string rawTarget;
    // Checking lasts while the connection is suspended for a password check. Checked then sets
    // Allowed or Refused, and the next call of Handle goes by that instead of checking again.
    enum class Credentials { Unchecked, Checking, Allowed, Refused };
    Credentials credentials = Credentials::Unchecked;
    // Makes Completed give the place back once, and only for a request that took one; Stop also
    // tells a waiting probe from a waiting password check by it.
    bool holdsProbeSlot = false; // counted in probesInFlight_ until the request completes
    // True only when reply is filled in. After a password check the request resumes with this
    // still false, and so goes on to be served.
    bool resumed = false;        // suspended, then resumed with its reply
    Reply reply;                 // written by another thread before the connection resumes
};

namespace {

// Enough for any scrape's request line and headers; a larger request is refused by the library.
constexpr std::size_t ConnectionMemoryLimit = 32 * 1024;
// A connection silent this long is closed (a suspended probe's connection is not counted idle).
constexpr unsigned IdleSeconds = 10;
// Connections beyond the probes in flight: the refusals, /metrics and idle keep-alives. One
// client address may take all but half of them, so the others always find some; those that owe
// a request are fewer still, so that a new connection is always accepted and one of them cut.
constexpr unsigned SpareConnections = 256;
// Keeps room, with a margin of 32, for a new connection while the greatest number of waiting ones
// is open.
static_assert(WaitingConnections::MostWaiting + 32 < SpareConnections);
constexpr unsigned ReservedForOtherClients = SpareConnections / 2;
// Bounds how long Stop waits for the last probe answers to be sent.
constexpr std::chrono::seconds StopDrain{1};
// An overdue request can outlast its deadline by about this much, since deadlines are looked at
// only when the sweep runs.
constexpr std::chrono::seconds SweepEvery{1};
constexpr const char* PlainText = "text/plain; charset=utf-8";

const char* const IndexPage =
    "<html><head><title>quenlo-exporter</title></head><body><h1>quenlo-exporter</h1>"
    "<p><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</p>"
    "<p><a href=\"/-/healthy\">/-/healthy</a>, <a href=\"/-/ready\">/-/ready</a></p>"
    "<p>/probe?target=HOST[:PORT][&amp;out4=1][&amp;debug=true]: one exchange with a module "
    "(with debug=true, its transcript before its metrics), e.g. "
    "<a href=\"/probe?target=127.0.0.1:2000\">/probe?target=127.0.0.1:2000</a></p>"
    "</body></html>\n";

// The body is copied, so callers may pass a temporary. Queueing takes a reference of the library's
// own, and the destroy only drops the one held here. MHD_NO makes the library close the
// connection.
MHD_Result Respond(MHD_Connection* connection, unsigned status, const std::string& body,
                   const char* contentType) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// Every occurrence is kept, in the order sent, so that ReadProbeQuery can see a parameter given
// twice: ?target=a&target=b leaves two targets.
struct ProbeArguments {
    std::vector<std::string> targets;
    std::vector<std::string> out4;
    std::vector<std::string> debug;
};

// Values with their length, so that a %00 inside one is seen rather than ending it.
MHD_Result CollectArgument(void* into, MHD_ValueKind, const char* key, std::size_t keySize,
                           const char* value, std::size_t valueSize) {
    auto& arguments = *static_cast<ProbeArguments*>(into);
    const std::string_view name(key, keySize);
    // The library passes a null value for a name without an equals sign, as in ?debug; it counts
    // as an empty text here. Names other than these three are passed over.
    const std::string text = value == nullptr ? "" : std::string(value, valueSize);
    if (name == "target")
        arguments.targets.push_back(text);
    else if (name == "out4")
        arguments.out4.push_back(text);
    else if (name == "debug")
        arguments.debug.push_back(text);
    // MHD_YES asks for the next argument; MHD_NO would end the walk early.
    return MHD_YES;
}

// None when the library does not know it.
const sockaddr* ClientSocketAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info == nullptr ? nullptr : info->client_addr;
}

std::string ClientAddressOf(MHD_Connection* connection) {
    const sockaddr* address = ClientSocketAddress(connection);
    return address == nullptr ? std::string() : engine::ClientAddressKey(*address);
}

// The client's address as text, for the log.
std::string ClientAddressTextOf(MHD_Connection* connection) {
    const sockaddr* address = ClientSocketAddress(connection);
    return address == nullptr ? std::string() : engine::ClientAddressText(*address);
}

// The record that ConnectionEvent stored when the connection started. Callers must allow for null.
ClientConnection* ClientOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<ClientConnection*>(info->socket_context);
}

} // namespace

// Starts a listener for each address, then the sweep for overdue requests.
HttpFront::HttpFront(const ExporterOptions& options, Place place, quenlo::engine::EventLoop& loop,
                     Prober& prober, ExporterMetrics& metrics, ProcessBounds& bounds,
                     common::StructuredLog& log)
    : options_(options), place_(std::move(place)), loop_(loop), prober_(prober), metrics_(metrics),
      bounds_(bounds), log_(log), auth_(place_.users), waiting_(bounds.waitingTally()) {
    // Each handshake asks its connection for the certificate, so that a reload can change it.
    if (options.web.tls)
        certificate_ = std::make_shared<TlsCertificate>(options.web.tls->certificatePem,
                                                        options.web.tls->keyPem);
    // The destructor does not run for a constructor that throws. If the second address fails, the
    // daemon of the first must be stopped here, or it would go on using this object's address.
    try {
        for (const sockaddr_storage& address : place_.listen)
            Listen(address);
    } catch (...) {
        Stop();
        throw;
    }
    CutOverdueRequests();
}

// With 1024 probes this gives 1280 connections in all and 1152 for one client address, so 128 are
// left that a single client cannot take.
ProcessBounds::Limits HttpFront::BoundsFor(std::size_t maxProbes) {
    return {maxProbes, maxProbes + SpareConnections,
            maxProbes + SpareConnections - ReservedForOtherClients};
}

std::vector<sockaddr_storage> HttpFront::Addresses() const {
    std::vector<sockaddr_storage> addresses;
    for (const auto& listener : listeners_)
        addresses.push_back(listener->address);
    return addresses;
}

// Opens the socket, starts a daemon on it and ties the daemon's epoll descriptor to the loop.
// Certificate and flags are settled when the daemon starts, which is why Reload cannot turn TLS on
// or off.
void HttpFront::Listen(sockaddr_storage address) {
    const int socket = engine::ListeningSocket(address, SOMAXCONN, place_.loops > 1);
    // The library reads these as unsigned int.
    const ProcessBounds::Limits bounds = BoundsFor(options_.maxProbes);
    const auto connections = static_cast<unsigned>(bounds.connections);
    const auto perClient = static_cast<unsigned>(bounds.connectionsPerClient);
    // No thread of the library's own: its epoll set is watched by the loop.
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (address.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    if (certificate_)
        flags |= MHD_USE_TLS;
    // On the heap because the library and the loop's callbacks keep its address, which must stay
    // the same while listeners_ grows.
    auto listener = std::make_unique<Listener>();
    listener->front = this;
    // The place it will take in listeners_; connections are admitted and given back to
    // ProcessBounds under this index.
    listener->index = listeners_.size();
    // The options are C varargs, so nothing converts them: each value must already have the type
    // the library reads. The pack puts the certificate callback before MHD_OPTION_END for TLS and
    // adds nothing for plain HTTP.
    const auto start = [&](auto... tls) {
        return MHD_start_daemon(
            flags, 0, &HttpFront::Accept, listener.get(), &HttpFront::Handle, this,
            MHD_OPTION_LISTEN_SOCKET, socket, MHD_OPTION_CONNECTION_LIMIT, connections,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, perClient, MHD_OPTION_CONNECTION_TIMEOUT,
            IdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemoryLimit,
            MHD_OPTION_URI_LOG_CALLBACK, &HttpFront::Begin, this, MHD_OPTION_NOTIFY_CONNECTION,
            &HttpFront::ConnectionEvent, listener.get(), MHD_OPTION_NOTIFY_COMPLETED,
            &HttpFront::Completed, this, tls..., MHD_OPTION_END);
    };
    listener->address = address;
    listener->daemon = certificate_
                           ? start(MHD_OPTION_HTTPS_CERT_CALLBACK, &TlsHandshake::ShowCertificate)
                           : start();
    if (listener->daemon == nullptr) {
        close(socket);
        throw std::runtime_error("cannot start the HTTP server on " + ListenAddressText(address));
    }
    // This one descriptor turns readable when any socket of the daemon is ready, so the loop need
    // not know the connections themselves.
    listener->epollFd = MHD_get_daemon_info(listener->daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    Listener& started = *listener;
    listeners_.push_back(std::move(listener));
    loop_.WatchReadable(started.epollFd, [this, &started] { Drive(started); });
    // The first turn also sets the timer, should the library already want one.
    Drive(started);
}

// Changes certificate and users for what comes next. The TLS check and the making of the
// certificate come before any assignment, so an exception from either leaves both the old
// certificate and the old users in force.
void HttpFront::Reload(const WebConfig& web, std::shared_ptr<BasicAuth> users) {
    if (web.tls.has_value() != (certificate_ != nullptr))
        throw std::invalid_argument(
            web.tls ? "TLS cannot be turned on by a reload: restart the exporter"
                    : "TLS cannot be turned off by a reload: restart the exporter");
    if (web.tls)
        certificate_ = std::make_shared<TlsCertificate>(web.tls->certificatePem, web.tls->keyPem);
    // Checks under way keep the users they began with; what was remembered is forgotten.
    auth_ = std::move(users);
}

HttpFront::~HttpFront() {
    Stop();
}

// Answers what is still suspended, lets the library send it, then ends the daemons. Safe to call
// twice: the constructor calls it on failure and the destructor at the end. The order matters,
// since the library requires suspended connections to be resumed before a daemon is stopped.
void HttpFront::Stop() {
    if (stopping_)
        return;
    stopping_ = true;
    loop_.Cancel(sweepTimer_);
    for (const auto& listener : listeners_) {
        loop_.Unwatch(listener->epollFd);
        if (listener->timer)
            loop_.Cancel(*listener->timer);
    }
    ProbeResult stopped;
    // A probe cut short is answered like a failed one, with status 200 and metrics that say so; a
    // request still waiting for its password check gets 503 instead.
    stopped.failure = LinkFailure{0, "the exporter is stopping"};
    const std::string body = ProbeExposition(stopped);
    for (Scrape* scrape : suspended_) {
        scrape->reply =
            scrape->holdsProbeSlot
                ? Reply{MHD_HTTP_OK, body, PrometheusText::ContentType}
                : Reply{MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping\n", PlainText};
        scrape->resumed = true;
        MHD_resume_connection(scrape->connection);
    }
    // From here on a late result finds its request missing in Resume and changes nothing.
    suspended_.clear();
    // The resumed connections are answered before the library stops, the loop being over.
    std::vector<pollfd> events;
    for (const auto& listener : listeners_)
        events.push_back({listener->epollFd, POLLIN, 0});
    const auto until = Clock::now() + StopDrain;
    // Completed lowers the count as each answer ends. The poll waits 10 ms at most, and the
    // library is run even when nothing was ready, because resumed connections are taken up only in
    // such a turn.
    while (probesInFlight_ > 0 && Clock::now() < until) {
        poll(events.data(), events.size(), 10);
        for (const auto& listener : listeners_)
            MHD_run(listener->daemon);
    }
    for (const auto& listener : listeners_)
        MHD_stop_daemon(listener->daemon);
    // Only after the daemons have stopped: stopping them still calls ConnectionEvent with the
    // address of a Listener.
    listeners_.clear();
}

// Gives the library one turn, then sets the timer afresh, because each turn can change when the
// library next needs one. Called when the epoll descriptor is readable, when the timer fires and
// after a resume; a listener has one timer at most.
void HttpFront::Drive(Listener& listener) {
    MHD_run(listener.daemon);
    if (listener.timer)
        loop_.Cancel(*listener.timer);
    listener.timer.reset();
    MHD_UNSIGNED_LONG_LONG milliseconds = 0;
    // Anything but MHD_YES means that the library waits for no time-out, so no timer is set; 0
    // milliseconds asks for another turn right away.
    if (MHD_get_timeout(listener.daemon, &milliseconds) == MHD_YES)
        listener.timer =
            loop_.At(Clock::now() + std::chrono::milliseconds(milliseconds), [this, &listener] {
                // The timer has just fired, so it is forgotten before Drive could cancel it.
                listener.timer.reset();
                Drive(listener);
            });
}

// Makes the ClientConnection when a connection starts and deletes it when it closes. The library
// keeps the pointer as the socket's context, where ClientOf finds it.
void HttpFront::ConnectionEvent(void* listenerAddress, MHD_Connection* connection,
                                void** socketState, MHD_ConnectionNotificationCode event) {
    const Listener& listener = *static_cast<const Listener*>(listenerAddress);
    HttpFront& front = *listener.front;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* client = new ClientConnection{info == nullptr ? -1 : info->connect_fd,
                                            ClientAddressOf(connection),
                                            listener.index,
                                            nullptr,
                                            {}};
        *socketState = client;
        if (client->fd < 0)
            return;
        // The library knows no TLS session for a plain HTTP connection, so the handshake stays
        // null there.
        if (const MHD_ConnectionInfo* tls =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION))
            client->handshake = std::make_unique<TlsHandshake>(
                static_cast<gnutls_session_t>(tls->tls_session), client->fd, front.certificate_);
        // The wait for the first request starts with the connection, so the time taken by the
        // handshake counts towards it.
        front.waiting_.Await(connection, client->fd, client->client, Clock::now(),
                             client->handshake.get());
    } else {
        // Cleared before the delete: waiting_ was given the socket and a pointer to the handshake,
        // and neither may be used after this.
        front.waiting_.Clear(connection);
        auto* client = static_cast<ClientConnection*>(*socketState);
        // Gives back the place that Accept took, under the same listener index and client key.
        if (client != nullptr)
            front.bounds_.ConnectionClosed(client->listener, client->client);
        delete client;
        *socketState = nullptr;
    }
}

// Asked before the connection is set up. An admitted connection is counted until ConnectionEvent
// reports its end; MHD_NO drops it at once.
MHD_Result HttpFront::Accept(void* listener, const sockaddr* address, socklen_t) {
    const auto& to = *static_cast<Listener*>(listener);
    return to.front->bounds_.AdmitConnection(to.index, engine::ClientAddressKey(*address)) ? MHD_YES
                                                                                           : MHD_NO;
}

// Runs when the request line has been read, before the target is decoded. What it returns becomes
// the request's first state, and Handle knows its first call by that null.
void* HttpFront::Begin(void*, const char* uri, MHD_Connection* connection) {
    if (ClientConnection* client = ClientOf(connection))
        client->rawTarget = uri;
    return nullptr;
}

// The library calls this several times per request: once when the headers are in, once for each
// piece of a body, once at the end, and again after a resume. Credentials are settled before the
// path is looked at, so they guard every page, /metrics and /-/healthy included.
MHD_Result HttpFront::Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*,
                             std::size_t* uploadDataSize, void** state) {
    auto& front = *static_cast<HttpFront*>(self);
    if (*state == nullptr) { // the headers are in; the handler is called again for the body
        front.waiting_.Clear(connection);
        auto* scrape = new Scrape;
        scrape->connection = connection;
        if (const ClientConnection* client = ClientOf(connection))
            scrape->rawTarget = client->rawTarget;
        else
            scrape->rawTarget = url;
        *state = scrape;
        return MHD_YES;
    }
    // Setting the size to 0 tells the library that the piece was used up; otherwise it would offer
    // the same bytes again.
    if (*uploadDataSize != 0) { // a body is ignored
        *uploadDataSize = 0;
        return MHD_YES;
    }
    auto& scrape = *static_cast<Scrape*>(*state);
    // Comes first, so that a request whose reply is ready is not checked or probed a second time.
    if (scrape.resumed)
        return Respond(connection, scrape.reply.status, scrape.reply.body,
                       scrape.reply.contentType);
    using Credentials = Scrape::Credentials;
    if (front.auth_->Required() && scrape.credentials == Credentials::Unchecked) {
        const char* header =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        auto given = header == nullptr ? std::nullopt : ReadBasicCredentials(header);
        if (!given)
            return front.AskCredentials(connection);
        // An answer remembered from an earlier check is used at once; only unknown credentials
        // cost a suspended request and a bcrypt check.
        switch (front.auth_->Recall(given->user, given->password, Clock::now())) {
        case BasicAuth::Recalled::Unknown:
            return front.CheckCredentials(scrape, std::move(*given));
        case BasicAuth::Recalled::Refused:
            return front.AskCredentials(connection);
        case BasicAuth::Recalled::Allowed:
            scrape.credentials = Credentials::Allowed;
        }
    }
    if (scrape.credentials == Credentials::Refused)
        return front.AskCredentials(connection);
    // The decoded url is a C string that ends at a NUL, so /metrics%00x would look like /metrics.
    // The raw target still shows the difference.
    if (HoldsEscapedNul(scrape.rawTarget))
        return front.Refuse(connection, MHD_HTTP_NOT_FOUND,
                            "no such page: " + PrintablePath(scrape.rawTarget));
    return front.Serve(scrape, url, method);
}

// Runs once a request is over, however it ended, so a probe place comes back even when the client
// has gone. The state is null if the request never reached Handle.
void HttpFront::Completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode) {
    auto& front = *static_cast<HttpFront*>(self);
    const auto* scrape = static_cast<Scrape*>(*state);
    if (scrape != nullptr && scrape->holdsProbeSlot) {
        --front.probesInFlight_;
        front.bounds_.GiveBackProbePlace();
    }
    delete scrape;
    *state = nullptr;
    // The next request on a kept-alive connection gets its own deadline.
    if (const ClientConnection* client = ClientOf(connection); client != nullptr && client->fd >= 0)
        front.waiting_.Await(connection, client->fd, client->client, Clock::now());
}

// Picks the page by the decoded path. HEAD is served like GET, the library leaving out the body,
// so a HEAD of /probe makes a probe too. The 405 goes straight to Respond and is neither counted
// nor logged as a refusal.
MHD_Result HttpFront::Serve(Scrape& scrape, const std::string& url, const std::string& method) {
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
        return Respond(scrape.connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", PlainText);
    if (url == "/probe")
        return ServeProbe(scrape);
    if (url == "/metrics")
        return Respond(scrape.connection, MHD_HTTP_OK,
                       metrics_.Exposition(bounds_.ProbesInFlight()), PrometheusText::ContentType);
    if (url == "/")
        return Respond(scrape.connection, MHD_HTTP_OK, IndexPage, "text/html; charset=utf-8");
    if (url == "/-/healthy")
        return Respond(scrape.connection, MHD_HTTP_OK, "Healthy.\n", PlainText);
    if (url == "/-/ready") {
        return stopping_ ? Respond(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Stopping.\n",
                                   PlainText)
                         : Respond(scrape.connection, MHD_HTTP_OK, "Ready.\n", PlainText);
    }
    return Refuse(scrape.connection, MHD_HTTP_NOT_FOUND,
                  "no such page: " + PrintablePath(scrape.rawTarget));
}

// Goes from the query to the allow list to a probe place, in that order, so that a request refused
// for its query or its target never holds a place.
MHD_Result HttpFront::ServeProbe(Scrape& scrape) {
    ProbeArguments arguments;
    MHD_get_connection_values_n(scrape.connection, MHD_GET_ARGUMENT_KIND, &CollectArgument,
                                &arguments);
    const auto query = ReadProbeQuery(arguments.targets, arguments.out4, arguments.debug);
    if (const auto* refusal = std::get_if<HttpRefusal>(&query))
        return Refuse(scrape.connection, refusal->status, refusal->line);
    const auto& request = std::get<ProbeQuery>(query);
    const auto admitted = AdmitTarget(request.target, options_.allow);
    if (const auto* refusal = std::get_if<HttpRefusal>(&admitted))
        return Refuse(scrape.connection, refusal->status, refusal->line);

    if (!bounds_.TakeProbePlace())
        return Refuse(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "too many probes in flight (--max-probes " +
                          std::to_string(options_.maxProbes) + ")");
    // Two counts go up together: the one in bounds_ enforces --max-probes, while this one covers
    // this front alone and tells Stop when its probes are answered. The flag below has Completed
    // lower both.
    ++probesInFlight_;
    scrape.holdsProbeSlot = true;
    const char* header = MHD_lookup_connection_value(scrape.connection, MHD_HEADER_KIND,
                                                     "X-Prometheus-Scrape-Timeout-Seconds");
    ProbePlan probe;
    // An admitted target already has its address. A name must first be looked up, and unless the
    // name itself is allowed, the plan carries a check for the address it leads to.
    if (const auto* known = std::get_if<AdmittedTarget>(&admitted)) {
        probe.connectTo = known->connectTo;
    } else {
        probe.connectTo = request.target;
        if (!std::get<NameToLookUp>(admitted).allowedByName)
            probe.addressCheck = AddressCheckFor(request.target, options_.allow);
    }
    // Prometheus sends its scrape time-out in this header; without it the budget comes from the
    // configured limits alone.
    const ProbeBudget budget = BudgetFor(
        header == nullptr ? std::nullopt : std::optional<std::string>(header), options_.limits);
    probe.out4 = request.out4;
    probe.debug = request.debug;
    probe.limits = budget.limits;
    probe.startedAt = Clock::now();
    // The deadline and the start share one clock reading, so the probe has the whole budget and no
    // more.
    probe.deadline = probe.startedAt + budget.total;
    return Suspend(scrape, std::move(probe));
}

// Parks the request until its probe has a result. A refusal while stopping may come after a place
// was taken; Completed returns it all the same.
MHD_Result HttpFront::Suspend(Scrape& scrape, ProbePlan probe) {
    if (stopping_)
        return Refuse(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping");
    // Entered before anything can answer, since Resume ignores a request that is not in this set.
    suspended_.insert(&scrape);
    MHD_suspend_connection(scrape.connection);
    // On the loop's next turn, outside the library's handler, so that even an answer found at
    // once resumes a connection the library has finished suspending.
    loop_.Post([this, waiting = &scrape, probe = std::move(probe)] { RunProbe(waiting, probe); });
    return MHD_YES;
}

// Starts the probe and turns its result into a reply. A module that failed is still answered with
// 200, its failure being part of the metrics; only a target whose looked-up address is not allowed
// gets an error status, and it counts as a refusal, not as a probe.
void HttpFront::RunProbe(Scrape* scrape, const ProbePlan& probe) {
    prober_.Start(probe, [this, scrape, target = probe.connectTo](const ProbeResult& result) {
        if (result.addressRefused) {
            const HttpRefusal refusal = NotAllowed(target);
            NoteRefusal(scrape->connection, refusal.status, refusal.line);
            return Answer(scrape, {refusal.status, refusal.line + "\n", PlainText});
        }
        metrics_.RecordProbe(place_.loop, !result.failure, result.probeDuration);
        if (result.transcript)
            return Answer(scrape, {MHD_HTTP_OK, ProbeDebugAnswer(result), PlainText});
        Answer(scrape, {MHD_HTTP_OK, ProbeExposition(result), PrometheusText::ContentType});
    });
}

void HttpFront::Answer(Scrape* scrape, Reply reply) {
    // Resume runs the update before it returns, so the reply can be captured by reference.
    Resume(scrape, [&reply](Scrape& answered) {
        answered.reply = std::move(reply);
        answered.resumed = true;
    });
}

// The one way back for a suspended request, after a probe or a password check. Taking it out of
// suspended_ first lets only one caller resume it; the update comes before the resume, so that
// Handle finds the new state.
void HttpFront::Resume(Scrape* scrape, const std::function<void(Scrape&)>& update) {
    if (suspended_.erase(scrape) == 0)
        return; // already answered by Stop
    update(*scrape);
    MHD_resume_connection(scrape->connection);
    // The library takes a resumed connection up only in a turn of its own; on the loop's next
    // turn, since this may be called from inside one of the library's callbacks.
    if (!turnPosted_) {
        // Several answers in one turn of the loop share a single posted turn.
        turnPosted_ = true;
        loop_.Post([this] {
            // Lowered before driving, so that a request resumed during these turns posts another
            // one.
            turnPosted_ = false;
            for (const auto& listener : listeners_)
                Drive(*listener);
        });
    }
}

// Called once by the constructor; after that each run books the next.
void HttpFront::CutOverdueRequests() {
    waiting_.CutOverdue(Clock::now());
    sweepTimer_ = loop_.At(Clock::now() + SweepEvery, [this] { CutOverdueRequests(); });
}

// Has the password checked away from the loop, because bcrypt is slow by design and would hold up
// every other connection. The request waits suspended: a turn from CredentialTurns, then the
// worker, then Checked.
MHD_Result HttpFront::CheckCredentials(Scrape& scrape, BasicCredentials given) {
    if (stopping_)
        return Refuse(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping");
    scrape.credentials = Scrape::Credentials::Checking;
    // Suspended before the turn is asked for, because tooMany may answer at once and Answer needs
    // the request in this set.
    suspended_.insert(&scrape);
    MHD_suspend_connection(scrape.connection);
    Scrape* waiting = &scrape;
    const auto tooMany = [this, waiting] {
        NoteRefusal(waiting->connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                    "too many credentials being checked");
        Answer(waiting,
               {MHD_HTTP_SERVICE_UNAVAILABLE, "too many credentials being checked\n", PlainText});
    };
    const ClientConnection* client = ClientOf(scrape.connection);
    // The turn may come on another loop's thread: it only hands the check to this loop's worker,
    // whose result comes back to this loop.
    CredentialTurns& turns = bounds_.credentialTurns();
    // Holding auth by shared pointer keeps the users alive for this check even if a reload
    // replaces them meanwhile.
    const bool queued =
        turns.Add(client == nullptr ? std::string() : client->client,
                  [this, &turns, waiting, tooMany, auth = auth_, given = std::move(given)] {
                      const bool submitted = credentialChecks_.Run(
                          [this, auth, given] {
                              const bool allowed =
                                  auth->Check(given.user, given.password, Clock::now());
                              metrics_.RecordPasswordCheck();
                              return allowed;
                          },
                          [this, waiting](bool allowed) { Checked(waiting, allowed); });
                      // The worker did not take the check, so Checked will not run: the turn is
                      // handed back here, and the answer is posted because this may be another
                      // loop's thread.
                      if (!submitted) {
                          loop_.Post(tooMany);
                          turns.Done();
                      }
                  });
    // No turn was given, so there is none to hand back, and this is still the loop's own thread.
    if (!queued)
        tooMany();
    return MHD_YES;
}

// The turn is handed back first, whether or not the request is still waiting, so that a check
// outlived by its request does not keep others out. Handle then runs again and acts on the
// verdict.
void HttpFront::Checked(Scrape* scrape, bool allowed) {
    bounds_.credentialTurns().Done();
    Resume(scrape, [allowed](Scrape& checked) {
        checked.credentials = allowed ? Scrape::Credentials::Allowed : Scrape::Credentials::Refused;
    });
}

// Answers 401 with the Basic challenge, which the library adds. The client reads the same body
// whether credentials were missing or wrong; only the log tells the two apart.
MHD_Result HttpFront::AskCredentials(MHD_Connection* connection) {
    NoteRefusal(connection, MHD_HTTP_UNAUTHORIZED,
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                            MHD_HTTP_HEADER_AUTHORIZATION) == nullptr
                    ? "credentials needed"
                    : "credentials refused");
    const std::string body = "credentials needed\n";
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, PlainText);
    const MHD_Result queued =
        MHD_queue_basic_auth_fail_response(connection, "quenlo-exporter", response);
    MHD_destroy_response(response);
    return queued;
}

// Every refusal is counted in the metrics, but only some are logged: the limiter in bounds_ may
// hold a line back, and the next line let through then tells how many were left out.
void HttpFront::NoteRefusal(MHD_Connection* connection, unsigned status,
                            const std::string& reason) {
    metrics_.RecordRefusal(status);
    const auto told = bounds_.refusalLines().Admit();
    if (!told)
        return;
    const ClientConnection* client = ClientOf(connection);
    std::string path = client == nullptr ? "" : PrintablePath(client->rawTarget);
    const std::string from = ClientAddressTextOf(connection);
    using common::LogLevel;
    if (told->leftOut == 0)
        return log_.Write(LogLevel::Warn, "Request refused",
                          {{"status", std::to_string(status)},
                           {"client", from},
                           {"path", std::move(path)},
                           {"reason", reason}});
    log_.Write(LogLevel::Warn, "Request refused",
               {{"status", std::to_string(status)},
                {"client", from},
                {"path", std::move(path)},
                {"reason", reason},
                {"left_out", std::to_string(told->leftOut)},
                {"refused_in_all", std::to_string(told->total)}});
}

// Notes the refusal, then answers it with the same line; the line break is added for the body
// only, so the log's reason stays on one line.
MHD_Result HttpFront::Refuse(MHD_Connection* connection, unsigned status, const std::string& line) {
    NoteRefusal(connection, status, line);
    return Respond(connection, status, line + "\n", PlainText);
}

} // namespace quenlo::exporter
