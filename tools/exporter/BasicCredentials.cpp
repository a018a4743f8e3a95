/*
 * Peels the header layer by layer, from scheme to blanks to base64 to colon, and gives nothing at
 * the first layer that fails.
 */
#include "BasicCredentials.h"

#include <gnutls/gnutls.h>

#include <strings.h>

namespace quenlo::exporter {

std::optional<BasicCredentials> ReadBasicCredentials(std::string_view header) {
    constexpr std::string_view Scheme = "basic ";
    // The length test comes first because a string_view need not end in a NUL, and the comparison
    // must stay inside it.
    if (header.size() <= Scheme.size() ||
        strncasecmp(header.data(), Scheme.data(), Scheme.size()) != 0)
        return std::nullopt;
    std::string_view encoded = header.substr(Scheme.size());
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    while (!encoded.empty() && encoded.back() == ' ')
        encoded.remove_suffix(1);
    const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(encoded.data())),
                              static_cast<unsigned>(encoded.size())};
    gnutls_datum_t decoded{nullptr, 0};
    if (encoded.empty() || gnutls_base64_decode2(&text, &decoded) < 0)
        return std::nullopt;
    const std::string pair(reinterpret_cast<const char*>(decoded.data), decoded.size);
    // GnuTLS allocated this buffer; it is freed once copied, before the returns below.
    gnutls_free(decoded.data);
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos || pair.find('\0') != std::string::npos)
        return std::nullopt;
    // Split at the first colon, so a password may hold more: "ann:a:b" gives "ann" and "a:b".
    return BasicCredentials{pair.substr(0, colon), pair.substr(colon + 1)};
}

} // namespace quenlo::exporter
