// quenlo-mqtt: Quenlo modules on an MQTT broker, with Home Assistant discovery and OUT4 from
// automations. See --help.
#include "Bridge.h"
#include "BridgeOptions.h"
#include "DescriptorLimit.h"
#include "ExitCodes.h"
#include "FileDescriptor.h"
#include "ModuleOptions.h"
#include "ServiceNotification.h"
#include "StopSignal.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

using namespace quenlo;

int main(int argc, char** argv) {
    const mqtt::ParsedBridgeCommandLine parsed = mqtt::ParseBridgeCommandLine(argc, argv);
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    try {
        // Before any thread starts, so that every thread leaves the signals to the descriptor.
        const FileDescriptor stop(common::OpenStopSignalDescriptor());
        const FileDescriptor reload(common::OpenReloadSignalDescriptor());
        common::RaiseDescriptorLimit();
        engine::EventLoop loop;
        engine::HostResolver resolver(loop);
        engine::ModulePool pool(
            loop, resolver, parsed.options->limits,
            engine::Sampler::Backoff(command_line::ScheduleInterval(parsed.options->everySeconds)));
        mqtt::Bridge bridge(*parsed.options, loop, pool, resolver, std::cerr);
        loop.WatchReadable(stop.get(), [&] {
            common::DrainSignalDescriptor(stop.get());
            common::NotifyServiceManager("STOPPING=1");
            bridge.Stop();
        });
        loop.WatchReadable(reload.get(), [&] {
            common::DrainSignalDescriptor(reload.get());
            common::NotifyServiceManager("RELOADING=1");
            bridge.Reload([] { common::NotifyServiceManager("READY=1"); });
        });
        bridge.Start();
        // Ready once the modules and the broker are under way: a broker that is not there yet is
        // tried again in the background, so waiting for it would only fail the start.
        common::NotifyServiceManager("READY=1");
        try {
            loop.Run();
        } catch (const std::exception& error) {
            std::cerr << "quenlo-mqtt: the event loop stopped: " << error.what() << std::endl;
            return common::ExitCode::Failed;
        }
        return bridge.ExitCode();
    } catch (const std::invalid_argument& error) {
        std::cerr << "quenlo-mqtt: " << error.what() << std::endl;
        return common::ExitCode::BadUsage; // a setting the broker client refuses
    } catch (const std::exception& error) {
        std::cerr << "quenlo-mqtt: " << error.what() << std::endl;
        return common::ExitCode::Failed;
    }
}
