// The stand-in's own certificate authority, made afresh each start: a CA certificate for the
// client to trust (through SSL_CERT_FILE or the system store) and a server certificate it issued
// for the service's two host names. No key leaves memory but where a test suite that shares one
// authority between its processes asks for it (caKeyPem), into a folder of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct evp_pkey_st;
struct x509_st;

namespace qvn::sim {

class Authority {
 public:
  // Issues a server certificate for `hosts`, one that has `expired` if asked. Throws
  // std::runtime_error when OpenSSL fails.
  explicit Authority(const std::vector<std::string>& hosts, bool expired = false);
  // The authority that caPem() and caKeyPem() gave, issuing a fresh server certificate for
  // `hosts`. Throws std::runtime_error when they do not read as a certificate and its key.
  Authority(const std::string& caPem, const std::string& caKeyPem,
            const std::vector<std::string>& hosts);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // The CA certificate in PEM form.
  const std::string& caPem() const { return caPem_; }
  // The CA's private key in PEM form.
  const std::string& caKeyPem() const { return caKeyPem_; }
  // The CA's common name, unique to this authority: what a trust store lists it by.
  const std::string& caName() const { return caName_; }
  // A server context that presents the issued certificate.
  ssl_ctx_st* serverContext() const { return context_; }

 private:
  void issue(evp_pkey_st* caKey, x509_st* ca, const std::vector<std::string>& hosts, bool expired);

  std::string caPem_;
  std::string caKeyPem_;
  std::string caName_;
  ssl_ctx_st* context_ = nullptr;
};

}  // namespace qvn::sim
