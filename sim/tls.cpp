/*
 * Builds an in-memory certificate authority with OpenSSL, and a server certificate signed by it.
 * One constructor makes a new self-signed authority, the other loads one from PEM text. Both hand
 * it to `issue`, which creates the server's key and certificate, exports the authority as PEM and
 * fills the TLS server context. Each certificate is completed before it is signed, since the
 * signature covers its names, dates and extensions.
 */
#include "tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace qvn::sim {

namespace {

// The free function is a template argument, so the deleter holds no state and the `unique_ptr`
// needs no function pointer at run time.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("certificate set-up failed: ") + what);
  }
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// `value` is in OpenSSL's configuration syntax. Some values are worked out from the certificates:
// "hash" digests the public key of `cert`, and "keyid" copies the key identifier of `issuer`, so
// both must already be there.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "extension");
  // The certificate takes a copy, so `ext` is still ours to free; -1 appends it after the others.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Valid from an hour ago for 30 days, or (`expired`) for the 30 days that ended an hour ago.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, long serial,
                       bool expired = false) {
  CertPtr cert(X509_new());
  require(cert != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  const long days30 = 60L * 60 * 24 * 30;
  // Offsets are in seconds from now: -3600 to 2592000 normally, -2595600 to -3600 when expired.
  // The hour in the past lets a client whose clock is a little slow accept a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -3600 - days30 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -3600 : days30);
  X509_set_pubkey(cert.get(), key);
  // This is the certificate's own name object, so the entries added below change `cert` directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("qvn stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

// Signs `cert` with the P-256 `key`. Wine's check of an ECDSA certificate signature fails when r
// or s is shorter than 32 bytes, as about one signature in 128 is (Windows itself accepts them), so
// the Wine tests would fail now and then for a certificate that is perfectly valid. ECDSA signing
// is randomised: sign again until both are full width.
void signFullWidth(X509* cert, EVP_PKEY* key, const char* what) {
  // The limit turns a hopeless case into an error: a loaded authority key on a larger curve, such
  // as P-384, would almost never give 32-byte numbers.
  for (int attempt = 0; attempt < 100; ++attempt) {
    require(X509_sign(cert, key, EVP_sha256()) > 0, what);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    // `d2i_ECDSA_SIG` advances the pointer it is given, so it gets this local one; the bytes still
    // belong to `cert`.
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    require(sig != nullptr, what);
    const bool full =
        BN_num_bytes(ECDSA_SIG_get0_r(sig)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig)) == 32;
    ECDSA_SIG_free(sig);
    if (full) {
      return;
    }
  }
  require(false, what);
}

}  // namespace

Authority::Authority(const std::vector<std::string>& hosts, bool expired) {
  KeyPtr caKey = newKey();
  // A random serial keeps two authorities of one run (the trusted and the untrusted one) apart.
  unsigned int random = 0;
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) == 1, "serial");
  // The mask keeps 30 bits, so the serial is positive even where long has 32 bits, and the final 1
  // rules out zero: 0x80000000 becomes 1.
  long serial = static_cast<long>(random & 0x3FFFFFFF) | 1;
  // A name of its own too: a trust store that still holds an earlier authority of the stand-in
  // (Wine keeps what it imported) must never take one for the other when building the chain.
  char name[64];
  std::snprintf(name, sizeof name, "qvn stand-in certificate authority %08lx",
                static_cast<unsigned long>(serial));
  caName_ = name;
  // `expired` is not passed on here: only the server certificate is ever out of date, while its
  // authority stays valid.
  CertPtr ca = newCertificate(caKey.get(), name, serial);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  signFullWidth(ca.get(), caKey.get(), "signing the authority");

  issue(caKey.get(), ca.get(), hosts, expired);
}

Authority::Authority(const std::string& caPem, const std::string& caKeyPem,
                     const std::vector<std::string>& hosts) {
  // The BIO reads the string's memory in place, without a copy.
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> certBio(
      BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
  CertPtr ca(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  require(ca != nullptr, "reading the authority");
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> keyBio(
      BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size())));
  KeyPtr caKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  require(caKey != nullptr, "reading the authority's key");
  // Each half may parse well and still belong to another pair; certificates signed with such a key
  // would not verify against this authority.
  require(X509_check_private_key(ca.get(), caKey.get()) == 1, "the authority's key");
  // Zeroed so that a subject without a common name gives an empty `caName_`.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(ca.get()), NID_commonName, name, sizeof name);
  caName_ = name;
  issue(caKey.get(), ca.get(), hosts, false);
}

void Authority::issue(EVP_PKEY* caKey, X509* ca, const std::vector<std::string>& hosts,
                      bool expired) {
  unsigned int random = 0;
  // Drawn anew on each call, because one shared authority may issue many server certificates and
  // issuer plus serial should identify each.
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) == 1, "serial");
  const long serial = static_cast<long>(random & 0x3FFFFFFF) | 1;
  KeyPtr serverKey = newKey();
  CertPtr server =
      newCertificate(serverKey.get(), hosts.empty() ? "localhost" : hosts.front(), serial, expired);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca));
  std::string names;
  for (const std::string& host : hosts) {
    // Two hosts a.test and b.test give "DNS:a.test,DNS:b.test".
    names += (names.empty() ? "DNS:" : ",DNS:") + host;
  }
  addExtension(server.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca, NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca, NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca, NID_subject_alt_name, names);
  addExtension(server.get(), ca, NID_subject_key_identifier, "hash");
  // With "always", a loaded authority that has no subject key identifier makes this step throw.
  addExtension(server.get(), ca, NID_authority_key_identifier, "keyid:always");
  signFullWidth(server.get(), caKey, "signing the server");

  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), ca) == 1, "writing the authority");
  char* data = nullptr;
  // `data` points into the BIO's buffer, which has no terminating null, so the text is copied by
  // length while the BIO lives.
  long length = BIO_get_mem_data(bio.get(), &data);
  caPem_.assign(data, static_cast<size_t>(length));
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> keyBio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and the PEM constructor can read it
  // without a password.
  require(PEM_write_bio_PrivateKey(keyBio.get(), caKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the authority's key");
  length = BIO_get_mem_data(keyBio.get(), &data);
  caKeyPem_.assign(data, static_cast<size_t>(length));

  context_ = SSL_CTX_new(TLS_server_method());
  require(context_ != nullptr, "server context");
  require(SSL_CTX_use_certificate(context_, server.get()) == 1, "server certificate");
  // The context takes its own reference, so the caller may still free `ca`.
  require(SSL_CTX_add1_chain_cert(context_, ca) == 1, "chain");
  // Set after the certificate, so that OpenSSL also checks that the two match.
  require(SSL_CTX_use_PrivateKey(context_, serverKey.get()) == 1, "server key");
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
}

Authority::~Authority() {
  SSL_CTX_free(context_);
}

}  // namespace qvn::sim
