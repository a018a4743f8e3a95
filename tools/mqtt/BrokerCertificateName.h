#pragma once

#include "BrokerSettings.h"

struct mosquitto;

namespace quenlo::mqtt {

// libmosquitto checks a broker's certificate against the host it connects to, and sends that host
// as the server name (SNI). The bridge gives it the address its resolver found, so that it looks
// nothing up itself: this gives it a TLS context of the bridge's own, with the settings' CA file,
// certificate and key, in which OpenSSL checks the certificate against the broker's name and sends
// that name. For a client whose TLS is set, before it connects; a libmosquitto error code.
int CheckCertificateAgainstName(mosquitto* client, const BrokerSettings& settings);

} // namespace quenlo::mqtt
