// quenlo-exporter probing targets by name, in a private network namespace whose name server (a
// loopback UDP socket of the test's) never answers: the names' look-ups hold up no other request,
// end within the probe's budget, and a name the allow list cannot admit is refused unasked.
// Nothing here reaches the machine's own resolver: the namespace has its own resolv.conf, hosts
// and nsswitch.conf, and the test is skipped when no namespace can be made.
#include "ExporterProcess.h"
#include "Exposition.h"
#include "FileDescriptor.h"
#include "LoopbackSocket.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

// Enters a user, network and mount namespace of its own, once per process, with loopback up and
// the name files bind-mounted; the empty text when done, or why not.
std::string EnterPrivateNamespace() {
    static const std::string outcome = []() -> std::string {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("no private namespaces here: ") + strerror(errno);
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user";
        const FileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0)
            return "cannot read the loopback interface";
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0)
            return "cannot bring loopback up";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + strerror(errno);
        char folder[] = "/tmp/exporter-names-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return "mkdtemp failed";
        // One server, tried for 5 s twice: far beyond any probe's budget.
        const std::vector<std::pair<std::string, std::string>> files{
            {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n"},
            {"/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 live.site\n"},
            {"/etc/nsswitch.conf", "hosts: files dns\n"},
        };
        std::string failure;
        for (const auto& [target, text] : files) {
            const auto own =
                std::filesystem::path(folder) / std::filesystem::path(target).filename();
            if (!WriteFile(own, text) ||
                mount(own.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                failure = "cannot mount " + target + ": " + strerror(errno);
        }
        std::filesystem::remove_all(folder); // the mounts keep the files
        return failure;
    }();
    return outcome;
}

class ExporterNameLookup : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = EnterPrivateNamespace();
        if (failure.starts_with("no private namespaces"))
            GTEST_SKIP() << failure;
        ASSERT_EQ(failure, "");
        // The name server: takes the queries and never reads or answers them.
        nameServer_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = LoopbackAddress(53);
        ASSERT_EQ(
            bind(nameServer_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << strerror(errno);
    }

    // Whether any query reached the name server.
    bool NameServerAsked() const {
        char byte = 0;
        return recv(nameServer_.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
    }

    FileDescriptor nameServer_;
};

template <typename Action> std::chrono::milliseconds Timed(Action action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

} // namespace

// Three names whose look-ups never end are probed at once: /metrics and a probe by address are
// answered meanwhile, each name's probe is answered up 0 within its 2.5 s scrape, and the exporter
// stops at once with the look-ups still under way.
TEST_F(ExporterNameLookup, UnansweredNamesHoldUpNoOtherRequest) {
    SimulatorProcess live;
    ExporterProcess exporter({"--allow", "127.0.0.0/8"});
    std::vector<std::future<HttpAnswer>> names;
    for (const char* name : {"boiler.site", "pump.site", "tank.site"})
        names.push_back(std::async(std::launch::async, [&exporter, name] {
            return HttpGet(exporter.Port(), std::string("/probe?target=") + name,
                           "X-Prometheus-Scrape-Timeout-Seconds: 2.5\r\n");
        }));
    std::this_thread::sleep_for(300ms); // the look-ups are under way
    HttpAnswer metrics;
    EXPECT_LT(Timed([&] { metrics = HttpGet(exporter.Port(), "/metrics"); }), 1000ms);
    EXPECT_EQ(SampleValue(metrics.body, "quenlo_exporter_probes_in_flight"), "3") << metrics.body;
    HttpAnswer byAddress;
    EXPECT_LT(Timed([&] {
                  byAddress = HttpGet(exporter.Port(),
                                      "/probe?target=127.0.0.1:" + std::to_string(live.Port()));
              }),
              1000ms);
    EXPECT_EQ(SampleValue(byAddress.body, "quenlo_up"), "1") << byAddress.body;

    for (auto& name : names) {
        ASSERT_EQ(name.wait_for(3s), std::future_status::ready) << "a probe outlived its budget";
        const HttpAnswer answer = name.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "0") << answer.body;
        EXPECT_EQ(SampleValue(answer.body, "quenlo_socket_error"), "11002") << answer.body;
    }
    EXPECT_TRUE(NameServerAsked());
    exporter.Process().Signal(SIGTERM);
    EXPECT_EQ(exporter.Process().WaitForExit(3000ms), 0);
}

// An allow list of names only cannot admit another name whatever it stands for: refused at once,
// and the name server never hears of it. A range makes the same name worth a look-up.
TEST_F(ExporterNameLookup, NameTheAllowListCannotAdmitIsRefusedUnasked) {
    ExporterProcess namesOnly({"--allow", "gateway.site", "--allow", "pump.site:2001"});
    for (const char* target : {"other.site", "pump.site:2000", "localhost"}) {
        HttpAnswer answer;
        EXPECT_LT(Timed([&] {
                      answer = HttpGet(namesOnly.Port(), std::string("/probe?target=") + target);
                  }),
                  1000ms)
            << target;
        EXPECT_EQ(answer.status, 403) << target << ": " << answer.body;
    }
    EXPECT_FALSE(NameServerAsked());

    ExporterProcess withRange({"--allow", "10.0.0.0/8"});
    const HttpAnswer answer = HttpGet(withRange.Port(), "/probe?target=other.site",
                                      "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "0") << answer.body;
    EXPECT_TRUE(NameServerAsked());
}

// Six names whose name server never answers, probed at every scrape beside a live name (one the
// hosts file knows): the live name is up at every scrape, each dead one fails on its own budget,
// and the exporter stops at once.
TEST_F(ExporterNameLookup, DeadNamesAtEveryScrapeLeaveALiveNameUp) {
    SimulatorProcess live;
    ExporterProcess exporter({"--allow", "127.0.0.0/8"});
    const std::string liveTarget = "/probe?target=live.site:" + std::to_string(live.Port());
    for (int scrape = 0; scrape < 3; ++scrape) {
        std::vector<std::future<HttpAnswer>> dead;
        for (int i = 0; i < 6; ++i)
            dead.push_back(std::async(std::launch::async, [&exporter, i] {
                return HttpGet(exporter.Port(), "/probe?target=dead-" + std::to_string(i) + ".site",
                               "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
            }));
        const HttpAnswer answer =
            HttpGet(exporter.Port(), liveTarget, "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
        EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "1")
            << "scrape " << scrape << ": " << answer.body;
        for (auto& name : dead) {
            const HttpAnswer failed = name.get();
            EXPECT_EQ(SampleValue(failed.body, "quenlo_socket_error"), "11002") << failed.body;
        }
    }
    EXPECT_TRUE(NameServerAsked());
    exporter.Process().Signal(SIGTERM);
    EXPECT_EQ(exporter.Process().WaitForExit(3000ms), 0);
}

// A probe by name with debug=true shows its look-up and the address found, then the connection
// to it; a name the server never answers shows its look-up and the failure at the budget's end.
TEST_F(ExporterNameLookup, TheTranscriptShowsTheLookUpAndTheAddressFound) {
    SimulatorProcess live;
    ExporterProcess exporter({"--allow", "127.0.0.0/8"});
    const std::string port = std::to_string(live.Port());
    const HttpAnswer found =
        HttpGet(exporter.Port(), "/probe?target=live.site:" + port + "&debug=true");
    ASSERT_EQ(found.status, 200);
    for (const std::string& step : std::vector<std::string>{
             "s looking up live.site\n", "s the name stands for 127.0.0.1\n",
             "s connecting to 127.0.0.1:" + port + "\n", "s probe succeeded in "})
        EXPECT_NE(found.body.find(step), std::string::npos) << step << "\n" << found.body;
    EXPECT_LT(found.body.find("looking up"), found.body.find("the name stands for"));

    const HttpAnswer unanswered = HttpGet(exporter.Port(), "/probe?target=boiler.site&debug=true",
                                          "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    ASSERT_EQ(unanswered.status, 200);
    EXPECT_NE(unanswered.body.find("s looking up boiler.site\n"), std::string::npos)
        << unanswered.body;
    EXPECT_NE(unanswered.body.find("s failed: name_server_timeout, "), std::string::npos)
        << unanswered.body;
    EXPECT_EQ(unanswered.body.find("connecting to"), std::string::npos) << unanswered.body;
}
