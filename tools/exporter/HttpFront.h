#pragma once

#include "ExporterMetrics.h"
#include "ExporterOptions.h"
#include "Prober.h"

#include <microhttpd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace quenlo::exporter {

// The HTTP side, on libmicrohttpd's own thread (one epoll loop for every connection). A probe
// suspends its connection and goes to the pool's thread; the outcome resumes it, so no thread
// waits on a module. Requests are bounded in size and idle time, so a client that trickles its
// request only holds its own connection.
class HttpFront {
public:
    // Serves at once; throws std::runtime_error when the address cannot be listened on.
    HttpFront(const ExporterOptions& options, quenlo::engine::ModulePool& pool, Prober& prober,
              ExporterMetrics& metrics);
    ~HttpFront(); // Stop()
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // The address it listens on, its port as the system picked it.
    const sockaddr_in& Address() const { return address_; }

    // Answers the probes still under way as failed and stops serving. Once the pool's loop has
    // ended, so that no probe starts or completes meanwhile.
    void Stop();

private:
    struct Scrape;
    static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadDataSize, void** state);
    static void Completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode reason);
    MHD_Result Serve(Scrape& scrape, const std::string& url, const std::string& method);
    MHD_Result ServeProbe(Scrape& scrape);
    MHD_Result Refuse(MHD_Connection* connection, unsigned status, const std::string& line);
    void StartProbe(Scrape& scrape, const ProbePlan& plan);
    void Answer(Scrape* scrape, std::string body); // pool's thread: resumes the connection

    const ExporterOptions& options_;
    quenlo::engine::ModulePool& pool_;
    Prober& prober_;
    ExporterMetrics& metrics_;
    sockaddr_in address_{};
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<std::size_t> probesInFlight_{0}; // suspended, or answered and not yet sent

    std::mutex mutex_;
    std::unordered_set<Scrape*> suspended_; // guarded by mutex_
    bool stopping_ = false;                 // guarded by mutex_
};

} // namespace quenlo::exporter
