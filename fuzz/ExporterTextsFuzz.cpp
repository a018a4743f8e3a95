// The exporter's own readers of client and operator texts. A listen address either is refused
// with std::invalid_argument or, written back, reads back the same; a request path shown in a
// 404 is printable ASCII on one line, its printable bytes as they came and each other byte as
// three; only the path (not the query) is looked at.
#include "FuzzCheck.h"
#include "ListenAddress.h"
#include "RequestPath.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using namespace quenlo::exporter;
using quenlo::engine::ListenAddressText;
using quenlo::engine::ParseListenAddress;

void CheckListenAddress(const std::string& text) {
    sockaddr_storage address{};
    try {
        address = ParseListenAddress("--web.listen-address", text);
    } catch (const std::invalid_argument&) {
        return;
    }
    FUZZ_CHECK(address.ss_family == AF_INET || address.ss_family == AF_INET6);
    const std::string written = ListenAddressText(address);
    const sockaddr_storage again = ParseListenAddress("--web.listen-address", written);
    FUZZ_CHECK(std::memcmp(&address, &again, sizeof address) == 0);
    FUZZ_CHECK(ListenAddressText(again) == written);
}

void CheckRequestPath(const std::string& rawTarget) {
    const std::string path = rawTarget.substr(0, rawTarget.find('?'));
    const std::string shown = PrintablePath(rawTarget);
    std::size_t printable = 0;
    for (const char c : path)
        printable += c > 0x20 && c < 0x7F ? 1 : 0;
    for (const char c : shown)
        FUZZ_CHECK(c > 0x20 && c < 0x7F);
    // Each other byte becomes three: a percent sign and two hex digits.
    FUZZ_CHECK(shown.size() == printable + 3 * (path.size() - printable));
    if (printable == path.size())
        FUZZ_CHECK(shown == path);
    FUZZ_CHECK(HoldsEscapedNul(rawTarget) == (path.find("%00") != std::string::npos));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckListenAddress(text);
    CheckRequestPath(text);
    return 0;
}
