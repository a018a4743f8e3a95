#pragma once

#include "BasicAuth.h"
#include "BlockingWorkers.h"
#include "ExporterMetrics.h"
#include "ExporterOptions.h"
#include "HeaderDeadlines.h"
#include "NameResolver.h"
#include "Prober.h"

#include <microhttpd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace quenlo::exporter {

// The HTTP side, on libmicrohttpd's own thread (one epoll loop for every connection). A probe
// suspends its connection and goes to the pool's thread (a name through the resolver's threads
// first); the outcome resumes it, so no thread waits on a module or a name server. Requests are
// bounded in size and in the time their headers may take, and each client address in the
// connections it may hold, so a client that trickles its requests only holds its own share.
// With a web configuration, TLS (GnuTLS, within the library) and basic authentication.
class HttpFront {
public:
    // Serves at once; throws std::runtime_error when the address cannot be listened on.
    HttpFront(const ExporterOptions& options, quenlo::engine::ModulePool& pool, Prober& prober,
              ExporterMetrics& metrics);
    ~HttpFront(); // Stop()
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // The address it listens on, its port as the system picked it.
    const sockaddr_storage& Address() const { return address_; }

    // Answers the probes still under way as failed and stops serving. Once the pool's loop has
    // ended, so that no probe starts or completes meanwhile.
    void Stop();

private:
    struct Scrape;
    struct Reply {
        unsigned status = 200;
        std::string body;
        const char* contentType = "";
    };
    struct PendingProbe;
    static void* Begin(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** state);
    static void Completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode reason);
    static void ConnectionEvent(void* self, MHD_Connection* connection, void** socketState,
                                MHD_ConnectionNotificationCode event);
    MHD_Result Serve(Scrape& scrape, const std::string& url, const std::string& method);
    MHD_Result ServeProbe(Scrape& scrape);
    MHD_Result Refuse(MHD_Connection* connection, unsigned status, const std::string& line);
    MHD_Result CheckCredentials(Scrape& scrape, std::string user, std::string password);
    MHD_Result AskCredentials(MHD_Connection* connection);
    MHD_Result Suspend(Scrape& scrape, PendingProbe probe);
    void StartOnLoop(Scrape* scrape, const PendingProbe& probe); // pool's thread
    void LookedUp(Scrape* scrape, const PendingProbe& probe, const NameResolver::Result& result);
    void RunProbe(Scrape* scrape, const PendingProbe& probe, const ModuleAddress& connectTo);
    void AnswerFailedProbe(Scrape* scrape, const PendingProbe& probe, ProbeFailure failure);
    void Answer(Scrape* scrape, Reply reply); // pool's thread: resumes the connection
    // Any thread: updates a suspended request and resumes it; nothing once Stop has answered it.
    void Resume(Scrape* scrape, const std::function<void(Scrape&)>& update);
    void CutOverdueHeaders(); // pool's thread, every second

    const ExporterOptions& options_;
    quenlo::engine::ModulePool& pool_;
    Prober& prober_;
    ExporterMetrics& metrics_;
    sockaddr_storage address_{};
    std::shared_ptr<BasicAuth> auth_; // shared with the checks under way
    HeaderDeadlines headerDeadlines_;
    NameResolver resolver_;
    MHD_Daemon* daemon_ = nullptr;
    // Probes and look-ups from their admission until their request completes, however it ends.
    std::atomic<std::size_t> probesInFlight_{0};

    std::mutex mutex_;
    std::unordered_set<Scrape*> suspended_; // guarded by mutex_
    bool stopping_ = false;                 // guarded by mutex_
    // bcrypt checks, one at a time; last, so that it calls nothing once the rest is gone.
    BlockingWorkers credentialChecks_{1, 64};
};

} // namespace quenlo::exporter
