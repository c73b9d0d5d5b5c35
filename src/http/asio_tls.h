// TLS for the Linux transport: the client context with the authorities to trust, and what the
// server's certificate must name.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

#include "http/engine.h"

namespace qvn::http::asio {

// Makes `context`: TLS 1.2 at least, the peer verified against SSL_CERT_FILE (`caFile`) and
// SSL_CERT_DIR (`caDir`) when either is set, as in other OpenSSL programs, else the system's
// roots. One that names nothing readable is a TrustSetting failure at once (later it would only
// show as a server whose certificate is not trusted), and `context` stays unset.
Outcome makeTlsContext(const std::string& caFile, const std::string& caDir,
                       std::optional<boost::asio::ssl::context>& context);

// Sets what the certificate must match, before a byte of the handshake goes out: an IP literal
// as that address, a name (sent as SNI too) through X509_VERIFY_PARAM_set1_host, which never
// reads it as an address (as SSL_set1_host would). False when it cannot be set: the hop ends
// then, since a handshake without it would check the chain alone.
bool expectPeer(SSL* ssl, const Hop& hop);

}  // namespace qvn::http::asio
