// The stand-in's own certificate authority, made afresh each start: a CA certificate for the
// client to trust (through SSL_CERT_FILE or the system store) and a server certificate it issued
// for the service's two host names. No key ever leaves memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace qvn::sim {

class Authority {
 public:
  // Issues a server certificate for `hosts`, one that has `expired` if asked. Throws
  // std::runtime_error when OpenSSL fails.
  explicit Authority(const std::vector<std::string>& hosts, bool expired = false);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // The CA certificate in PEM form.
  const std::string& caPem() const { return caPem_; }
  // The CA's common name, unique to this authority: what a trust store lists it by.
  const std::string& caName() const { return caName_; }
  // A server context that presents the issued certificate.
  ssl_ctx_st* serverContext() const { return context_; }

 private:
  std::string caPem_;
  std::string caName_;
  ssl_ctx_st* context_ = nullptr;
};

}  // namespace qvn::sim
