#include "HttpFront.h"

#include "PrometheusText.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quenlo::exporter {

using quenlo::engine::Clock;

struct HttpFront::Scrape {
    MHD_Connection* connection = nullptr;
    bool probing = false; // suspended for a probe, or resumed with its answer
    std::string answer;   // written on the pool's thread before the connection resumes
};

namespace {

// Enough for any scrape's request line and headers; a larger request is refused by the library.
constexpr std::size_t ConnectionMemoryLimit = 32 * 1024;
// A connection silent this long is closed (a suspended probe's connection is not counted idle).
constexpr unsigned IdleSeconds = 10;
// Connections beyond the probes in flight: the refusals, /metrics and idle keep-alives.
constexpr unsigned SpareConnections = 256;
constexpr std::chrono::seconds StopDrain{1};

const char* const IndexPage =
    "<html><head><title>quenlo-exporter</title></head><body><h1>quenlo-exporter</h1>"
    "<p><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</p>"
    "<p>/probe?target=HOST[:PORT][&amp;out4=1]: one exchange with a module, e.g. "
    "<a href=\"/probe?target=127.0.0.1:2000\">/probe?target=127.0.0.1:2000</a></p>"
    "</body></html>\n";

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

struct ProbeArguments {
    std::vector<std::string> targets;
    std::vector<std::string> out4;
};

MHD_Result CollectArgument(void* into, MHD_ValueKind, const char* key, const char* value) {
    auto& arguments = *static_cast<ProbeArguments*>(into);
    const std::string text = value == nullptr ? "" : value;
    if (strcmp(key, "target") == 0)
        arguments.targets.push_back(text);
    else if (strcmp(key, "out4") == 0)
        arguments.out4.push_back(text);
    return MHD_YES;
}

int ListeningSocket(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string reason = strerror(errno);
        if (fd >= 0)
            close(fd);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        throw std::runtime_error("cannot listen on " + std::string(text) + ":" +
                                 std::to_string(ntohs(address.sin_port)) + ": " + reason);
    }
    return fd;
}

} // namespace

HttpFront::HttpFront(const ExporterOptions& options, quenlo::engine::ModulePool& pool,
                     Prober& prober, ExporterMetrics& metrics)
    : options_(options), pool_(pool), prober_(prober), metrics_(metrics), address_(options.listen) {
    const int listener = ListeningSocket(address_);
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &HttpFront::Handle, this, MHD_OPTION_LISTEN_SOCKET, listener,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.maxProbes) + SpareConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        ConnectionMemoryLimit, MHD_OPTION_NOTIFY_COMPLETED, &HttpFront::Completed, this,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        close(listener);
        throw std::runtime_error("cannot start the HTTP server");
    }
}

HttpFront::~HttpFront() {
    Stop();
}

void HttpFront::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && daemon_ == nullptr)
            return;
        stopping_ = true;
        ProbeResult stopped;
        stopped.failure = ProbeFailure{"the exporter is stopping", 0};
        const std::string answer = ProbeExposition(stopped);
        for (Scrape* scrape : suspended_) {
            scrape->answer = answer;
            MHD_resume_connection(scrape->connection);
        }
        suspended_.clear();
    }
    // Resumed connections must be handled before the library may stop.
    const auto until = Clock::now() + StopDrain;
    while (probesInFlight_.load() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

MHD_Result HttpFront::Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*,
                             std::size_t* uploadDataSize, void** state) {
    if (*state == nullptr) { // the headers are in; the handler is called again for the body
        *state = new Scrape{connection, false, {}};
        return MHD_YES;
    }
    if (*uploadDataSize != 0) { // a body is ignored
        *uploadDataSize = 0;
        return MHD_YES;
    }
    return static_cast<HttpFront*>(self)->Serve(*static_cast<Scrape*>(*state), url, method);
}

void HttpFront::Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Scrape*>(*state);
    *state = nullptr;
}

MHD_Result HttpFront::Serve(Scrape& scrape, const std::string& url, const std::string& method) {
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
        return Respond(scrape.connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n",
                       "text/plain; charset=utf-8");
    if (url == "/probe")
        return ServeProbe(scrape);
    if (url == "/metrics")
        return Respond(scrape.connection, MHD_HTTP_OK, metrics_.Exposition(probesInFlight_.load()),
                       PrometheusText::ContentType);
    if (url == "/")
        return Respond(scrape.connection, MHD_HTTP_OK, IndexPage, "text/html; charset=utf-8");
    return Refuse(scrape.connection, MHD_HTTP_NOT_FOUND, "no such page: " + url);
}

MHD_Result HttpFront::ServeProbe(Scrape& scrape) {
    if (scrape.probing) { // resumed with the outcome
        const MHD_Result queued =
            Respond(scrape.connection, MHD_HTTP_OK, scrape.answer, PrometheusText::ContentType);
        probesInFlight_.fetch_sub(1);
        return queued;
    }
    ProbeArguments arguments;
    MHD_get_connection_values(scrape.connection, MHD_GET_ARGUMENT_KIND, &CollectArgument,
                              &arguments);
    const auto query = ReadProbeQuery(arguments.targets, arguments.out4);
    if (const auto* refusal = std::get_if<HttpRefusal>(&query))
        return Refuse(scrape.connection, refusal->status, refusal->line);
    const auto& probe = std::get<ProbeQuery>(query);
    const auto admitted = AdmitTarget(probe.target, options_.allow);
    if (const auto* refusal = std::get_if<HttpRefusal>(&admitted))
        return Refuse(scrape.connection, refusal->status, refusal->line);
    const auto& target = std::get<AdmittedTarget>(admitted);

    if (target.lookupFailure) { // nothing to connect to
        ProbeResult result;
        result.out4Asked = probe.out4;
        result.failure = target.lookupFailure;
        metrics_.RecordProbe(false, {});
        return Respond(scrape.connection, MHD_HTTP_OK, ProbeExposition(result),
                       PrometheusText::ContentType);
    }
    if (probesInFlight_.fetch_add(1) >= options_.maxProbes) {
        probesInFlight_.fetch_sub(1);
        return Refuse(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "too many probes in flight (--max-probes " +
                          std::to_string(options_.maxProbes) + ")");
    }
    const char* header = MHD_lookup_connection_value(scrape.connection, MHD_HEADER_KIND,
                                                     "X-Prometheus-Scrape-Timeout-Seconds");
    const ProbeBudget budget =
        BudgetFor(header == nullptr ? std::nullopt : std::optional<std::string>(header),
                  {options_.connectTimeout, options_.readTimeout});
    const auto now = Clock::now();
    StartProbe(scrape, {target.connectTo, probe.out4, budget.limits, now, now + budget.total});
    return MHD_YES;
}

void HttpFront::StartProbe(Scrape& scrape, const ProbePlan& plan) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            probesInFlight_.fetch_sub(1);
            Refuse(scrape.connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping");
            return;
        }
        scrape.probing = true;
        suspended_.insert(&scrape);
        MHD_suspend_connection(scrape.connection);
    }
    Scrape* waiting = &scrape;
    pool_.Post([this, waiting, plan] {
        prober_.Start(plan, [this, waiting](const ProbeResult& result) {
            metrics_.RecordProbe(!result.failure, result.probeDuration);
            Answer(waiting, ProbeExposition(result));
        });
    });
}

void HttpFront::Answer(Scrape* scrape, std::string body) {
    std::lock_guard lock(mutex_);
    if (suspended_.erase(scrape) == 0)
        return; // already answered by Stop
    scrape->answer = std::move(body);
    MHD_resume_connection(scrape->connection);
}

MHD_Result HttpFront::Refuse(MHD_Connection* connection, unsigned status, const std::string& line) {
    metrics_.RecordRefusal(status);
    return Respond(connection, status, line + "\n", "text/plain; charset=utf-8");
}

} // namespace quenlo::exporter
