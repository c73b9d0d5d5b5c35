#include "http/asio_tls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>

namespace qvn::http::asio {

namespace {

// OpenSSL's default hashed directory holds every root as its own file, found by issuer: reading
// it costs one file per handshake, where the bundle costs parsing every root on every run.
bool isHashedDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 10 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8 &&
        name[9] >= '0' && name[9] <= '9') {
      return true;
    }
  }
  return false;
}

bool readableDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  return !error;
}

}  // namespace

Outcome makeTlsContext(const std::string& caFile, const std::string& caDir,
                       std::optional<boost::asio::ssl::context>& context) {
  // Each run makes a few requests and ends: OpenSSL's tidying of its tables at exit is work
  // thrown away, and a measurable part of so short a run.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  context.emplace(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    context.reset();
    return {Failure::ClientStart};
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty() || !caDir.empty()) {
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
      ERR_clear_error();
      context.reset();
      return {Failure::TrustSetting, "SSL_CERT_FILE"};
    }
    if (!caDir.empty() && (!readableDirectory(caDir) ||
                           SSL_CTX_load_verify_locations(ctx, nullptr, caDir.c_str()) != 1)) {
      ERR_clear_error();
      context.reset();
      return {Failure::TrustSetting, "SSL_CERT_DIR"};
    }
  } else {
    const char* dir = X509_get_default_cert_dir();
    if (dir != nullptr && isHashedDirectory(dir)) {
      SSL_CTX_load_verify_locations(ctx, nullptr, dir);
    } else {
      SSL_CTX_set_default_verify_paths(ctx);
    }
  }
  ERR_clear_error();
  return {};
}

bool expectPeer(SSL* ssl, const Hop& hop) {
  const bool set = hop.ipLiteral
                       ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hop.host.c_str()) == 1
                       : SSL_set_tlsext_host_name(ssl, hop.tlsName.c_str()) == 1 &&
                             X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl), hop.tlsName.c_str(),
                                                         hop.tlsName.size()) == 1;
  if (!set) {
    ERR_clear_error();
  }
  return set;
}

}  // namespace qvn::http::asio
