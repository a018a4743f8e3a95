// quenlo-modbus: Quenlo modules as Modbus TCP units. See --help.
#include "ClientFront.h"
#include "DescriptorLimit.h"
#include "ExitCodes.h"
#include "FileDescriptor.h"
#include "Gateway.h"
#include "HostResolver.h"
#include "ModbusOptions.h"
#include "ModuleOptions.h"
#include "ServiceNotification.h"
#include "StopSignal.h"

#include <exception>
#include <iostream>
#include <stdexcept>

using namespace quenlo;

namespace {

// The unit map on standard output, one line per port and unit, then a line "ready", at start
// and after each reload that changed it.
void PrintMap(const modbus::Gateway& gateway, const modbus::ClientFront& front) {
    for (const auto& line : gateway.MapLines(front.ListenHost()))
        std::cout << line << "\n";
    std::cout << "ready" << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    const modbus::ParsedGatewayCommandLine parsed = modbus::ParseGatewayCommandLine(argc, argv);
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    const modbus::GatewayOptions& options = *parsed.options;
    try {
        // Before any thread starts, so that every thread leaves the signals to the descriptor.
        const FileDescriptor stop(common::OpenStopSignalDescriptor());
        const FileDescriptor reload(common::OpenReloadSignalDescriptor());
        common::RaiseDescriptorLimit(); // a thousand clients and a socket per module
        engine::EventLoop loop;
        engine::HostResolver resolver(loop);
        engine::ModulePool pool(
            loop, resolver, options.limits,
            engine::Sampler::Backoff(command_line::ScheduleInterval(options.everySeconds)));
        modbus::Gateway gateway(options, loop, pool, std::cerr);
        modbus::ClientFront front(options, loop, gateway, std::cerr);
        try {
            gateway.Start(front.ListenMain());
        } catch (const std::invalid_argument& error) {
            std::cerr << "quenlo-modbus: " << error.what() << std::endl;
            return common::ExitCode::BadUsage;
        }
        front.ListenOn(gateway.Ports());
        PrintMap(gateway, front);
        loop.WatchReadable(stop.get(), [&] {
            common::DrainSignalDescriptor(stop.get());
            common::NotifyServiceManager("STOPPING=1");
            gateway.Stop();
            front.Stop();
            loop.Stop();
        });
        loop.WatchReadable(reload.get(), [&] {
            common::DrainSignalDescriptor(reload.get());
            common::NotifyServiceManager("RELOADING=1");
            gateway.Reload([&](bool changed) {
                if (changed) {
                    try {
                        front.ListenOn(gateway.Ports());
                    } catch (const std::runtime_error& error) {
                        std::cerr << "quenlo-modbus: SIGHUP: " << error.what()
                                  << "; the units of that port are not served" << std::endl;
                    }
                    PrintMap(gateway, front);
                }
                common::NotifyServiceManager("READY=1");
            });
        });
        // Ready once every port listens: the modules are sampled from there on, and a read of
        // one not answered yet gets 0x0B meanwhile.
        common::NotifyServiceManager("READY=1");
        try {
            loop.Run();
        } catch (const std::exception& error) {
            std::cerr << "quenlo-modbus: the event loop stopped: " << error.what() << std::endl;
            return common::ExitCode::Failed;
        }
        return common::ExitCode::Success;
    } catch (const std::exception& error) {
        std::cerr << "quenlo-modbus: " << error.what() << std::endl;
        return common::ExitCode::Failed;
    }
}
