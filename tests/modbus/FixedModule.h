#pragma once

#include "FileDescriptor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A module on 127.0.0.1 whose answers the test sets: Temp=? gets the temperature reply as set
// ("-5.25"), OUT4=1 and OUT4=0 switch OUT4 unless the relay is stuck (or get the switch reply
// when one is set, switching nothing), OUT4=? tells it, each with the module's own words; while
// mute, nothing is answered (the connection stays open). Serves any number of connections on its
// own thread until destroyed.
class FixedModule {
public:
    explicit FixedModule(std::string temperature);
    ~FixedModule();
    FixedModule(const FixedModule&) = delete;
    FixedModule& operator=(const FixedModule&) = delete;

    std::uint16_t Port() const { return port_; }
    void SetTemperature(const std::string& reply);
    void SetMute(bool mute) { mute_ = mute; }
    void SetStuck(bool stuck) { stuck_ = stuck; }
    void SetSwitchReply(const std::string& reply);
    bool Out4() const { return out4_; }
    // Switch requests received so far (OUT4=1 and OUT4=0), answered or not.
    int Switches() const { return switches_; }
    // Every request received so far, answered or not.
    int Requests() const { return requests_; }

private:
    void Serve();
    std::string Answer(const std::string& request);

    FileDescriptor listener_;
    FileDescriptor stopRead_;
    FileDescriptor stopWrite_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::string temperature_;
    std::string switchReply_;
    std::atomic<bool> mute_{false};
    std::atomic<bool> stuck_{false};
    std::atomic<bool> out4_{false};
    std::atomic<int> switches_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
