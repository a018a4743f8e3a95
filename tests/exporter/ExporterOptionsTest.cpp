/*
 * Drives the exporter's command line parser in process, without starting an exporter, and checks
 * what comes back: the options, or else an exit code with text for standard output or standard
 * error. Every command line goes through Parse, which plays the part of main's arguments, and
 * listening addresses are compared as text. The allow list is also tried directly, with names,
 * addresses and ports. The web configuration cases need real files, so they write them into a
 * temporary folder that lives as long as the test.
 */
#include "ExporterOptions.h"
#include "BcryptHash.h"
#include "ListenAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>

using namespace quenlo::exporter;
using quenlo::engine::ListenAddressText;

namespace {

// Takes the arguments by value so that the program name can be put first, where a parser of main's
// arguments expects it.
ParsedExporterCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quenlo-exporter");
    std::vector<const char*> argv;
    // By reference, since a copy would die with each turn of the loop and leave its c_str()
    // dangling. The pointers stay good until Parse returns, as args is not changed after this.
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return ParseExporterCommandLine(static_cast<int>(argv.size()), argv.data());
}

in_addr Address(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address;
}

// The listening addresses as written back.
std::vector<std::string> Texts(const std::vector<sockaddr_storage>& addresses) {
    // Keeps the order of the addresses, so comparing the texts also checks the order in which the
    // options were given.
    std::vector<std::string> texts;
    for (const auto& address : addresses)
        texts.push_back(ListenAddressText(address));
    return texts;
}

} // namespace

TEST(ExporterOptions, DefaultsListenOnLoopbackPort9861) {
    const auto parsed = Parse({});
    // An assertion rather than an expectation, because the lines below dereference the options; a
    // refused command line ends the test here and shows its message.
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(Texts(parsed.options->listen), std::vector<std::string>{"127.0.0.1:9861"});
    EXPECT_EQ(parsed.options->limits.connectTimeout.count(), 300);
    EXPECT_EQ(parsed.options->limits.readTimeout.count(), 5000);
    EXPECT_EQ(parsed.options->maxProbes, 1024u);
    EXPECT_TRUE(parsed.options->allow.Empty());
    EXPECT_EQ(parsed.options->logLevel, quenlo::common::LogLevel::Info);
    EXPECT_EQ(parsed.options->logFormat, quenlo::common::LogFormat::Logfmt);
}

// Both values differ from the defaults, info and logfmt, so options that were accepted but ignored
// would fail here.
TEST(ExporterOptions, LogLevelAndFormatInTheExportersWords) {
    const auto parsed = Parse({"--log.level", "debug", "--log.format", "json"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(parsed.options->logLevel, quenlo::common::LogLevel::Debug);
    EXPECT_EQ(parsed.options->logFormat, quenlo::common::LogFormat::Json);
}

TEST(ExporterOptions, HelpShowsTheInterfaceWithItsUsageOnceAndTheExitCodes) {
    const auto parsed = Parse({"--help"});
    EXPECT_EQ(parsed.exitCode, 0);
    for (const char* option :
         {"--web.listen-address", "--listen", "--web.config.file", "--allow", "--connect-timeout",
          "--read-timeout", "--max-probes", "/-/healthy", "/-/ready", "Exit codes: 0",
          "1 it could not serve", "2 a bad command line", "--log.level", "--log.format"})
        EXPECT_NE(parsed.standardOutput.find(option), std::string::npos) << option;
    const std::string& help = parsed.standardOutput;
    const auto usage = help.find("Usage:");
    // Must end the test when nothing is found: npos + 1 wraps to 0, and the search below would
    // then pass on a help text without any usage.
    ASSERT_NE(usage, std::string::npos) << help;
    EXPECT_EQ(help.find("Usage:", usage + 1), std::string::npos) << help;
    // The first and the last match being at one place means that the line is not repeated.
    EXPECT_EQ(help.find("quenlo-exporter [--web.listen-address"),
              help.rfind("quenlo-exporter [--web.listen-address"))
        << help;
}

// The two option names fill one list, in command line order, as the last case shows by mixing
// them. An address without a host, ":9861", comes back as "[::]:9861", and both spellings of every
// address come with --allow because they are refused without it. Port 0 is accepted and kept as 0.
TEST(ExporterOptions, ListenAddressesUnderEitherNameIPv4IPv6OrEvery) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> listen;
    };
    const std::vector<Case> cases{
        {{"--web.listen-address", "127.0.0.2:9000"}, {"127.0.0.2:9000"}},
        {{"--listen", "127.0.0.2:9001"}, {"127.0.0.2:9001"}},
        {{"--web.listen-address", "[::1]:0"}, {"[::1]:0"}},
        {{"--web.listen-address", "[::]:9861", "--allow", "10.0.0.0/8"}, {"[::]:9861"}},
        {{"--web.listen-address", ":9861", "--allow", "10.0.0.0/8"}, {"[::]:9861"}},
        {{"--web.listen-address", "127.0.0.1:9000", "--listen", "[::1]:9000"},
         {"127.0.0.1:9000", "[::1]:9000"}},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        ASSERT_TRUE(parsed.options) << c.args[1] << ": " << parsed.standardError;
        EXPECT_EQ(Texts(parsed.options->listen), c.listen);
    }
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
        {{"--web.listen-address", "[::]:9861"}, "needs --allow"},
        {{"--web.listen-address", ":9861"}, "listening on :9861 needs --allow"},
        {{"--listen", "127.0.0.1:9000", "--listen", "0.0.0.0:9001"}, "0.0.0.0:9001 needs --allow"},
        {{"--listen", ":x"}, "the port must be a number"},
        {{"--web.listen-address", "[::1]"}, "is not ADDR:PORT"},
        {{"--web.listen-address", "[fe80::zz]:9861"}, "is not ADDR:PORT"},
        {{"--allow", "10.0.0.0/33"}, "0 to 32"},
        {{"--allow", "10.0.0/8"}, "0 to 32"},
        {{"--allow", "module:0"}, "from 1 to 65535"},
        {{"--allow", ":2000"}, "the host is missing"},
        {{"--max-probes", "0"}, "--max-probes"},
        {{"--read-timeout", "-5"}, "--read-timeout"},
        {{"--unknown"}, "--unknown"},
        {{"--log.level", "verbose"}, "--log.level: 'verbose' is none of debug, info, warn, error"},
        {{"--log.format", "text"}, "--log.format: 'text' is neither logfmt nor json"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        // Labelled by the first argument, as "--unknown" stands alone and has no second one to
        // show.
        EXPECT_FALSE(parsed.options) << c.args.front();
        EXPECT_EQ(parsed.exitCode, 2) << c.args.front();
        EXPECT_NE(parsed.standardError.find(c.message), std::string::npos) << parsed.standardError;
        EXPECT_TRUE(parsed.standardError.starts_with("quenlo-exporter: ")) << parsed.standardError;
    }
}

// The any address is refused in the cases above for want of an allow list; one range is enough to
// have it accepted.
TEST(ExporterOptions, AnyAddressWithAnAllowListIsAccepted) {
    const auto parsed = Parse({"--listen", "0.0.0.0:0", "--allow", "10.1.0.0/16"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(Texts(parsed.options->listen), std::vector<std::string>{"0.0.0.0:0"});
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

namespace {

// A folder of files for web configurations, removed with it.
class WebConfigFolder {
public:
    WebConfigFolder() {
        // A writable array, because mkdtemp puts the name it chose in place of the X's.
        char folder[] = "/tmp/exporter-web-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = folder;
    }
    ~WebConfigFolder() { std::filesystem::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the path is handed out. Writing a name again replaces its earlier text.
        std::ofstream(path_ / name) << text;
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

} // namespace

TEST(ExporterOptions, WebConfigurationThatCannotBeUsedExitsTwoNamingTheFile) {
    const WebConfigFolder folder;
    // Has the opening line of a certificate but no closing one: a file that exists and can be
    // read, yet holds nothing usable.
    folder.Write("not-a-certificate.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
    const std::string hash = BcryptHash("secret");
    struct Case {
        std::string text;
        std::string message;
    };
    // The cases go from text that is not YAML, through files and keys that cannot be used, to
    // password entries. "$2b$04$short" begins as a bcrypt hash does but is far too short, so the
    // prefix alone must not pass.
    const std::vector<Case> cases{
        {"tls_server_config: [unclosed", "not YAML"},
        {"tls_server_config:\n  cert_file: absent.pem\n  key_file: absent.key\n", "cannot read"},
        {"tls_server_config:\n  cert_file: not-a-certificate.pem\n", "key_file must be given"},
        {"tls_server_config:\n  cert_file: not-a-certificate.pem\n  key_file: "
         "not-a-certificate.pem\n",
         "cert_file and key_file:"},
        {"tls_server_config:\n  client_ca_file: ca.pem\n",
         "tls_server_config.client_ca_file is not supported"},
        {"http_server_config:\n  http2: false\n",
         ": http_server_config is not supported by quenlo-exporter"},
        {"- a list\n", ": the file must be a mapping"},
        {"basic_auth_users:\n  prometheus: secret\n", "prometheus is not a bcrypt hash"},
        {"basic_auth_users:\n  prometheus: $2b$04$short\n", "prometheus is not a bcrypt hash"},
        {"basic_auth_users: [prometheus]\n", "must be a mapping"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same web.yml, which works because Parse has finished with one
        // text before the next is written.
        const std::string path = folder.Write("web.yml", c.text);
        const auto parsed = Parse({"--web.config.file", path});
        EXPECT_FALSE(parsed.options) << c.text;
        EXPECT_EQ(parsed.exitCode, 2) << c.text;
        EXPECT_NE(parsed.standardError.find("--web.config.file " + path + ": "), std::string::npos)
            << parsed.standardError;
        EXPECT_NE(parsed.standardError.find(c.message), std::string::npos) << c.text << "\n"
                                                                           << parsed.standardError;
    }
    // Here the configuration itself is missing, unlike the case above whose configuration is read
    // but names absent certificate files.
    const auto absent = Parse({"--web.config.file", "/nonexistent/web.yml"});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_NE(absent.standardError.find("cannot read the file"), std::string::npos);

    // The counterpart to the refusals: the same user with a real hash is accepted, and the hash is
    // kept unchanged. Without a tls_server_config section, tls stays unset.
    const auto good =
        Parse({"--web.config.file",
               folder.Write("web.yml", "basic_auth_users:\n  prometheus: " + hash + "\n")});
    ASSERT_TRUE(good.options) << good.standardError;
    EXPECT_EQ(good.options->web.users.at("prometheus"), hash);
    EXPECT_FALSE(good.options->web.tls);
}
