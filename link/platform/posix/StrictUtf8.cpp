#include "StrictUtf8.h"

#include <cerrno>
#include <iconv.h>
#include <system_error>
#include <vector>

namespace {

// UTF-32LE whatever the machine, so that the characters are assembled the same everywhere.
class Utf8ToUtf32 {
public:
    Utf8ToUtf32() : cd_(iconv_open("UTF-32LE", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::system_error(errno, std::generic_category(), "iconv_open");
    }
    ~Utf8ToUtf32() { iconv_close(cd_); }
    Utf8ToUtf32(const Utf8ToUtf32&) = delete;
    Utf8ToUtf32& operator=(const Utf8ToUtf32&) = delete;

    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

MalformedUtf8::MalformedUtf8(std::size_t offset)
    : std::invalid_argument("not UTF-8 at byte offset " + std::to_string(offset)) {}

std::u32string DecodeUtf8(std::string_view utf8) {
    if (utf8.empty())
        return {}; // iconv wants an output buffer, and an empty vector may have none
    const Utf8ToUtf32 converter;
    std::string input(utf8); // iconv takes a mutable pointer
    std::vector<char> output(4 * input.size());
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // Each byte gives at most one character, so the output never runs short (no E2BIG).
    if (iconv(converter.Get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
        throw MalformedUtf8(static_cast<std::size_t>(in - input.data()));
    std::u32string characters;
    for (const char* at = output.data(); at < out; at += 4) {
        const auto byte = [&](int i) {
            return static_cast<char32_t>(static_cast<unsigned char>(at[i]));
        };
        characters.push_back(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    }
    return characters;
}
