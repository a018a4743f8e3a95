#pragma once

#include "BasicAuth.h"
#include "BasicCredentials.h"
#include "BlockingWorkers.h"
#include "CredentialTurns.h"
#include "EventLoop.h"
#include "ExporterMetrics.h"
#include "ExporterOptions.h"
#include "ProbeQuery.h"
#include "Prober.h"
#include "ProcessBounds.h"
#include "StructuredLog.h"
#include "TlsCertificate.h"
#include "WaitingConnections.h"

#include <microhttpd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quenlo::exporter {

// The HTTP side, on the program's event loop: the library runs without a thread of its own, its
// epoll set watched by the loop and its time-outs as the loop's timers, so that a request, its
// probe and its answer are all on one thread. A probe suspends its connection until the module's
// outcome resumes it (its name looked up by the pool, on the loop); a bcrypt password is checked
// on a worker thread, which hands its result back to the loop, the password checks in turn by
// client address. Requests are bounded in size and in the time their handshake and headers may
// take, the connections that owe a request are bounded for all clients together, and each client
// address in the connections it may hold, so a client that trickles its requests or its handshakes
// only holds its own share. With a web configuration, TLS (GnuTLS, within the library) and basic
// authentication.
//
// A process runs one front per loop, each loop on its own thread with its own pool, all on the
// same ports (SO_REUSEPORT), the system spreading the connections among them. What a front owns
// (its listeners, its connections, its waiting connections' part of the bound, its suspended
// requests, its password checks' worker) is on its loop's thread alone; what the loops share (the
// metrics, the probe places, the connection shares, the password checks' turns) is thread-safe.
class HttpFront {
public:
    // Where a front stands among the process's loops.
    struct Place {
        std::size_t loop = 0;  // 0 to loops - 1
        std::size_t loops = 1; // more than one: the ports shared
        // The first loop's are the options'; the others', the ones it listens on, port 0 resolved.
        std::vector<sockaddr_storage> listen;
        // The users of the options, shared by the loops, so that a pair remembered (allowed or
        // refused) on one is remembered on all.
        std::shared_ptr<BasicAuth> users;
    };
    // On the loop's thread (before it runs, or on it). Serves from the loop's next turn; throws
    // std::runtime_error when the address cannot be listened on. The bounds and the metrics
    // outlive every front.
    HttpFront(const ExporterOptions& options, Place place, quenlo::engine::EventLoop& loop,
              Prober& prober, ExporterMetrics& metrics, ProcessBounds& bounds,
              common::StructuredLog& log);
    ~HttpFront(); // Stop()
    // The bounds of the process for a --max-probes: the connections open and each address's share.
    static ProcessBounds::Limits BoundsFor(std::size_t maxProbes);
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // The addresses it listens on, in the order given, each port as the system picked it.
    std::vector<sockaddr_storage> Addresses() const;

    // A web configuration read again (SIGHUP): its users (made of it, shared by the loops) and
    // certificate for the requests and handshakes that follow. Throws std::invalid_argument,
    // changing nothing, when it would turn TLS on or off, which takes a restart. On the loop's
    // thread.
    void Reload(const WebConfig& web, std::shared_ptr<BasicAuth> users);

    // Answers the probes still under way as failed and stops serving. Once the loop has
    // ended, on its thread, so that no probe starts or completes meanwhile.
    void Stop();

private:
    struct Scrape;
    struct Reply {
        unsigned status = 200;
        std::string body;
        const char* contentType = "";
    };
    // A new connection to a listener, before the library takes it: within the process's shares
    // or closed.
    static MHD_Result Accept(void* listener, const sockaddr* address, socklen_t length);
    static void* Begin(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** state);
    static void Completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode reason);
    static void ConnectionEvent(void* listener, MHD_Connection* connection, void** socketState,
                                MHD_ConnectionNotificationCode event);
    MHD_Result Serve(Scrape& scrape, const std::string& url, const std::string& method);
    MHD_Result ServeProbe(Scrape& scrape);
    MHD_Result Refuse(MHD_Connection* connection, unsigned status, const std::string& line);
    MHD_Result CheckCredentials(Scrape& scrape, BasicCredentials given);
    void Checked(Scrape* scrape, bool allowed); // a password check's result, on the loop
    MHD_Result AskCredentials(MHD_Connection* connection);
    // A refused request counted and, at the throttle's rate, logged.
    void NoteRefusal(MHD_Connection* connection, unsigned status, const std::string& reason);
    MHD_Result Suspend(Scrape& scrape, ProbePlan probe);
    // The probe's look-up and its address check are the prober's: a refused address is a 403.
    void RunProbe(Scrape* scrape, const ProbePlan& probe);
    void Answer(Scrape* scrape, Reply reply); // resumes the connection with its reply
    // Updates a suspended request and resumes it; nothing once Stop has answered it.
    void Resume(Scrape* scrape, const std::function<void(Scrape&)>& update);
    void CutOverdueRequests(); // every second
    // One listening address, with the library's server of its own.
    struct Listener {
        HttpFront* front = nullptr;
        std::size_t index = 0; // in the order of the addresses
        sockaddr_storage address{};
        MHD_Daemon* daemon = nullptr;
        int epollFd = -1; // the library's
        std::optional<quenlo::engine::EventLoop::TimerId> timer;
    };
    void Listen(sockaddr_storage address); // throws std::runtime_error
    void Drive(Listener& listener);        // the library's turn: on its events and at its time-outs

    const ExporterOptions& options_;
    const Place place_;
    quenlo::engine::EventLoop& loop_;
    Prober& prober_;
    ExporterMetrics& metrics_;
    ProcessBounds& bounds_;
    common::StructuredLog& log_;
    std::shared_ptr<BasicAuth> auth_;             // shared with the checks under way
    std::shared_ptr<TlsCertificate> certificate_; // none: plain HTTP; shared with the handshakes
    WaitingConnections waiting_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    quenlo::engine::EventLoop::TimerId sweepTimer_ = 0;
    bool turnPosted_ = false; // a Drive is posted for resumed connections
    // This loop's probes from their admission until their request completes, however it ends,
    // each holding one of the process's places.
    std::size_t probesInFlight_ = 0;

    std::unordered_set<Scrape*> suspended_;
    bool stopping_ = false;
    // bcrypt checks of this loop's requests, one at a time in the process as their turns come;
    // last, so that it posts nothing once the rest is gone.
    quenlo::engine::BlockingWorkers credentialChecks_{loop_, 1, 1};
};

} // namespace quenlo::exporter
