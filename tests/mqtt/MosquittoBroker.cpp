#include "MosquittoBroker.h"

#include "FileDescriptor.h"
#include "LoopbackSocket.h"
#include "ProcessFigures.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* Broker = "/usr/sbin/mosquitto";
constexpr auto StartWait = 5s;
constexpr auto StopWait = 5000ms;
constexpr int StartAttempts = 5;

// Ports below the system's range for outgoing connections, which a busy machine's connections
// may otherwise take between the broker's Stop and Start.
constexpr int PortsBelowTheLocalRange = 12000;
// Counts every draw, the successful ones too: the three ports must be found within 1000 draws in
// all.
constexpr int MaxPortTries = 1000;

// The file holds the first and last port of the range; only the first is read. When it cannot be
// opened, start keeps 32768.
int LocalRangeStart() {
    int start = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> start;
    return start;
}

// Distinct ports nobody binds now (all held until all are known), outside the range of outgoing
// connections; another test may still take one before the broker does, hence the attempts in the
// constructor.
std::tuple<std::uint16_t, std::uint16_t, std::uint16_t> FreePorts() {
    static std::mt19937 random(std::random_device{}());
    const int high = LocalRangeStart() - 1;
    // With a range that starts at 32768, high is 32767 and the draw goes from 20767 to 32767. The
    // floor of 1024 keeps privileged ports out.
    std::uniform_int_distribution<int> pick(std::max(1024, high - PortsBelowTheLocalRange), high);
    std::vector<FileDescriptor> held;
    std::vector<std::uint16_t> ports;
    for (int tries = 0; ports.size() < 3; ++tries) {
        if (tries == MaxPortTries)
            throw std::runtime_error("MosquittoBroker: no free port below the local range");
        const auto port = static_cast<std::uint16_t>(pick(random));
        FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = LoopbackAddress(port);
        // A port drawn twice fails here the second time, as its first socket is still bound in
        // held: that is what makes the three distinct.
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            held.push_back(std::move(fd));
            ports.push_back(port);
        }
    }
    return {ports[0], ports[1], ports[2]};
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Flushed before the check, so that a full disk is reported here and not lost when the stream
    // closes.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

void RunToEnd(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess process(program, args);
    const auto code = process.WaitForExit(ChildProcess::Duration{10000});
    // A program still running after 10 s throws as well: having no exit code differs from 0.
    if (code != 0)
        throw std::runtime_error(program + " failed: " + process.Errors());
}

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Limits{}) {}

MosquittoBroker::MosquittoBroker(Limits limits) : limits_(std::move(limits)) {
    // An array and not a pointer to a literal: mkdtemp writes the folder's name over the X's. It
    // creates the folder for its owner alone, hence the permissions added next.
    char pattern[] = "/tmp/quenlo-mqtt-broker-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("MosquittoBroker: no temporary folder");
    folder_ = pattern;
    // Run as root, the broker becomes the mosquitto user: it must still read its files.
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    MakeCertificates();
    RunToEnd("mosquitto_passwd", {"-c", "-b", (folder_ / "passwords").string(), User, Password});
    // Only a successful Start sets process_, which ends the loop. Failures of attempts 0 to 3 are
    // dropped and new ports drawn; attempt 4 rethrows, as 4 + 1 is StartAttempts. FreePorts is
    // outside the try: its own failure is not retried.
    for (int attempt = 0; attempt < StartAttempts && !process_; ++attempt) {
        std::tie(port_, securePort_, clientCertificatePort_) = FreePorts();
        try {
            Start();
        } catch (const std::runtime_error&) {
            if (attempt + 1 == StartAttempts)
                throw;
        }
    }
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
    std::error_code ignored;
    // The overload with an error code, so that a file that cannot be removed does not throw out of
    // the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

std::string MosquittoBroker::CaFile() const {
    return (folder_ / "ca.crt").string();
}

// This authority signs neither the server's nor the client's certificate: a client that trusts it
// alone has to refuse the broker.
std::string MosquittoBroker::OtherCaFile() const {
    return (folder_ / "other-ca.crt").string();
}

std::string MosquittoBroker::ClientCertificateFile() const {
    return (folder_ / "client.crt").string();
}

std::string MosquittoBroker::ClientKeyFile() const {
    return (folder_ / "client.key").string();
}

std::string MosquittoBroker::PasswordFile(const std::string& password) const {
    // Shared by all brokers of the test process; each call gets a new file, so paths handed out
    // earlier keep their password.
    static int files = 0;
    const auto path = folder_ / ("password-" + std::to_string(++files));
    Write(path, password + "\n");
    return path.string();
}

void MosquittoBroker::MakeCertificates() const {
    const auto file = [this](const char* name) { return (folder_ / name).string(); };
    // -nodes leaves the keys unencrypted: nothing stops to ask for a passphrase.
    const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    for (const char* ca : {"ca", "other-ca"}) {
        std::vector<std::string> args{"req", "-x509", "-days",
                                      "2",   "-subj", std::string("/CN=Quenlo test ") + ca};
        args.insert(args.end(), ecKey.begin(), ecKey.end());
        args.insert(args.end(), {"-keyout", file(ca) + ".key", "-out", file(ca) + ".crt"});
        RunToEnd("openssl", args);
    }
    // Its address, and the one name it has (in the hosts file of a private network only).
    Write(folder_ / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:broker.site\n");
    Write(folder_ / "client.ext", "extendedKeyUsage=clientAuth\n");
    // The authorities must exist by now, since "ca" signs both requests. The extensions are given
    // at the signing, through the .ext file of the same name, because the request carries none.
    for (const std::string name : {"server", "client"}) {
        std::vector<std::string> request{"req", "-subj",
                                         name == "server" ? "/CN=127.0.0.1" : "/CN=bridge"};
        request.insert(request.end(), ecKey.begin(), ecKey.end());
        request.insert(request.end(), {"-keyout", file((name + ".key").c_str()), "-out",
                                       file((name + ".csr").c_str())});
        RunToEnd("openssl", request);
        RunToEnd("openssl",
                 {"x509", "-req", "-days", "2", "-in", file((name + ".csr").c_str()), "-CA",
                  file("ca.crt"), "-CAkey", file("ca.key"), "-CAcreateserial", "-extfile",
                  file((name + ".ext").c_str()), "-out", file((name + ".crt").c_str())});
    }
    // Adds to the permissions openssl gave the keys, without replacing them.
    for (const char* name : {"server.key", "client.key", "ca.key", "other-ca.key"})
        std::filesystem::permissions(folder_ / name, std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);
}

void MosquittoBroker::WriteConfiguration() const {
    const auto file = [this](const char* name) { return (folder_ / name).string(); };
    const auto listener = [](std::uint16_t port) {
        return "listener " + std::to_string(port) + " 127.0.0.1\n";
    };
    // Shared by both TLS listeners. Where a client certificate is required, cafile is also what it
    // is checked against.
    const std::string tls = "cafile " + file("ca.crt") + "\ncertfile " + file("server.crt") +
                            "\nkeyfile " + file("server.key") + "\n";
    std::string anonymous = "allow_anonymous true\n";
    if (!limits_.anonymousAcl.empty()) {
        Write(folder_ / "anonymous.acl", limits_.anonymousAcl);
        anonymous += "acl_file " + file("anonymous.acl") + "\n";
    }
    // A limit of 0 writes no line and leaves the broker's default; 1000 gives "message_size_limit
    // 1000".
    const std::string sizeLimit =
        limits_.messageSizeLimit == 0
            ? ""
            : "message_size_limit " + std::to_string(limits_.messageSizeLimit) + "\n";
    const std::string packetLimit =
        limits_.maxPacketSize == 0
            ? ""
            : "max_packet_size " + std::to_string(limits_.maxPacketSize) + "\n";
    // The broker stays whoever runs the tests: a private network namespace's root cannot change
    // its groups to become mosquitto.
    const passwd* self = getpwuid(geteuid());
    // A user id without a passwd entry gives null, and the line is left out.
    const std::string user = self != nullptr ? std::string("user ") + self->pw_name + "\n" : "";
    // The order matters: with per_listener_settings, access and TLS options belong to the listener
    // line above them, so the general options come first. Without persistence, retained messages
    // and sessions do not survive a Stop.
    Write(folder_ / "mosquitto.conf",
          "per_listener_settings true\npersistence false\nset_tcp_nodelay true\nlog_dest stderr\n"
          "log_type error\nlog_type warning\n" +
              user + sizeLimit + packetLimit + listener(port_) + anonymous + listener(securePort_) +
              "allow_anonymous false\npassword_file " + file("passwords") + "\n" + tls +
              listener(clientCertificatePort_) +
              "allow_anonymous true\nrequire_certificate true\n" + tls);
}

// Its own sockets: another program of the machine may have taken a port between its choice and
// the broker's start.
bool MosquittoBroker::Listening(const ChildProcess& process) const {
    const std::string pid = std::to_string(process.Pid());
    // All three, since the broker may already hold one while it is still opening the others.
    return HoldsTcpSocket(pid, TcpState::Listen, port_) &&
           HoldsTcpSocket(pid, TcpState::Listen, securePort_) &&
           HoldsTcpSocket(pid, TcpState::Listen, clientCertificatePort_);
}

void MosquittoBroker::Start() {
    WriteConfiguration();
    auto process = std::make_unique<ChildProcess>(
        Broker, std::vector<std::string>{"-c", (folder_ / "mosquitto.conf").string()});
    const auto deadline = std::chrono::steady_clock::now() + StartWait;
    while (!Listening(*process)) {
        // An early exit, as when a port is taken, ends the wait at once instead of after
        // StartWait.
        if (process->WaitForExit(ChildProcess::Duration{0}) ||
            std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mosquitto did not start: " + process->Errors());
        std::this_thread::sleep_for(10ms); // polls the ports until the broker listens
    }
    // Handed over only once it listens: after a failed start in the constructor process_ is still
    // null, and the next attempt can follow.
    process_ = std::move(process);
}

void MosquittoBroker::Stop() {
    // Nothing to do when already stopped, so the destructor may follow a test's own Stop.
    if (!process_)
        return;
    process_->Signal(SIGTERM);
    process_->WaitForExit(StopWait);
    process_.reset();
}
