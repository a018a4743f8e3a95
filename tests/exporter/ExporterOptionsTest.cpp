#include "ExporterOptions.h"
#include "ListenAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace quenlo::exporter;

namespace {

ParsedExporterCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quenlo-exporter");
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return ParseExporterCommandLine(static_cast<int>(argv.size()), argv.data());
}

in_addr Address(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address;
}

} // namespace

TEST(ExporterOptions, DefaultsListenOnLoopbackPort9861) {
    const auto parsed = Parse({});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(ListenAddressText(parsed.options->listen), "127.0.0.1:9861");
    EXPECT_EQ(parsed.options->connectTimeout.count(), 300);
    EXPECT_EQ(parsed.options->readTimeout.count(), 5000);
    EXPECT_EQ(parsed.options->maxProbes, 1024u);
    EXPECT_TRUE(parsed.options->allow.Empty());
}

TEST(ExporterOptions, HelpShowsTheInterface) {
    const auto parsed = Parse({"--help"});
    EXPECT_EQ(parsed.exitCode, 0);
    for (const char* option :
         {"--listen", "--allow", "--connect-timeout", "--read-timeout", "--max-probes"})
        EXPECT_NE(parsed.standardOutput.find(option), std::string::npos) << option;
}

TEST(ExporterOptions, BadCommandLinesExitTwoWithOneMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--listen", "0.0.0.0:9861"}, "needs --allow"},
        {{"--listen", "192.0.2.1:0"}, "needs --allow"},
        {{"--listen", "127.0.0.1:65536"}, "from 0 to 65535"},
        {{"--listen", "127.0.0.1"}, "is not ADDR:PORT"},
        {{"--listen", "somehost:9861"}, "is not ADDR:PORT"},
        {{"--allow", "10.0.0.0/33"}, "0 to 32"},
        {{"--allow", "10.0.0/8"}, "0 to 32"},
        {{"--allow", "module:0"}, "from 1 to 65535"},
        {{"--allow", ":2000"}, "the host is missing"},
        {{"--max-probes", "0"}, "--max-probes"},
        {{"--read-timeout", "-5"}, "--read-timeout"},
        {{"--unknown"}, "--unknown"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        EXPECT_FALSE(parsed.options) << c.args.front();
        EXPECT_EQ(parsed.exitCode, 2) << c.args.front();
        EXPECT_NE(parsed.standardError.find(c.message), std::string::npos) << parsed.standardError;
        EXPECT_TRUE(parsed.standardError.starts_with("quenlo-exporter: ")) << parsed.standardError;
    }
}

TEST(ExporterOptions, AnyAddressWithAnAllowListIsAccepted) {
    const auto parsed = Parse({"--listen", "0.0.0.0:0", "--allow", "10.1.0.0/16"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(ListenAddressText(parsed.options->listen), "0.0.0.0:0");
}

TEST(AllowList, RangesAndHostsWithOrWithoutPort) {
    AllowList allow;
    for (const char* entry : {"10.1.0.0/16", "192.168.5.7:2001", "Gateway.Site", "172.16.0.9"})
        allow.Add(entry);
    struct Case {
        const char* host;
        const char* address;
        std::uint16_t port;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"10.1.200.3", "10.1.200.3", 2000, true},    {"10.2.0.1", "10.2.0.1", 2000, false},
        {"192.168.5.7", "192.168.5.7", 2001, true},  {"192.168.5.7", "192.168.5.7", 2000, false},
        {"gateway.site", "203.0.113.5", 4000, true}, // by name, any port
        {"other.site", "203.0.113.5", 2000, false},  {"172.16.0.9", "172.16.0.9", 1, true},
        {"localhost", "127.0.0.1", 2000, false},
    };
    for (const auto& c : cases) {
        in_addr address{};
        inet_pton(AF_INET, c.address, &address);
        const bool allowed =
            allow.AllowsName(c.host, c.port) || allow.AllowsAddress(address, c.port);
        EXPECT_EQ(allowed, c.allowed) << c.host << " " << c.address << ":" << c.port;
    }
}

TEST(AllowList, WholeRangeAndSingleAddressRange) {
    AllowList everything;
    everything.Add("0.0.0.0/0");
    EXPECT_TRUE(everything.AllowsAddress(Address("198.51.100.1"), 2000));
    AllowList one;
    one.Add("10.0.0.5/32");
    EXPECT_TRUE(one.AllowsAddress(Address("10.0.0.5"), 2000));
    EXPECT_FALSE(one.AllowsAddress(Address("10.0.0.4"), 2000));
}
