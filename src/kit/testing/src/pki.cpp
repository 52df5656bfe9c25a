/*
 * Generates a fresh P-256 certificate authority and a server certificate it signs, and keeps both
 * keys and certificates in Impl. The authority's PEM is also written to a temporary file, which
 * the destructor removes. use_in() hands the server certificate and its key to an OpenSSL server
 * context. Serial numbers come from one counter shared by all instances in the process.
 */
#include "testing/pki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace tessary_testing {

namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Both issuer and subject are set in the context because identifier extensions such as the
// authority key identifier read them. Throws if OpenSSL rejects the value text.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
  Cert c(X509_new());
  // Version numbers are zero-based, so 2 makes a version 3 certificate, which extensions need.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Valid from an hour before now to seven days after, so a clock slightly behind still accepts
  // it.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer, the certificate names itself as issuer, as a self-signed authority does.
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  return c;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Shared across instances so every certificate made in this process gets a distinct serial number.
std::atomic<long> serials{1000};

}  // namespace

struct Pki::Impl {
  Key ca_key;
  Cert ca;
  Key key;
  Cert leaf;
  std::string ca_pem;
  std::string ca_file;
};

std::vector<std::string> Pki::default_names() {
  return {"localhost", "127.0.0.1", "::1"};
}

Pki::Pki(std::vector<std::string> names) : impl_(std::make_unique<Impl>()) {
  impl_->ca_key.reset(EVP_EC_gen("P-256"));
  impl_->key.reset(EVP_EC_gen("P-256"));
  if (!impl_->ca_key || !impl_->key) throw std::runtime_error("key generation");

  impl_->ca = make_cert(impl_->ca_key.get(), "Loopback Test CA", nullptr, serials++);
  X509* ca = impl_->ca.get();
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The authority's key identifier must exist before the leaf's "keyid:always" authority key
  // identifier can copy it.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, impl_->ca_key.get(), EVP_sha256());

  // The common name is the first name, or "localhost" when no names are given.
  impl_->leaf = make_cert(impl_->key.get(), names.empty() ? "localhost" : names.front().c_str(), ca,
                          serials++);
  X509* leaf = impl_->leaf.get();
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  add_ext(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(leaf, ca, NID_ext_key_usage, "serverAuth");
  add_ext(leaf, ca, NID_subject_key_identifier, "hash");
  add_ext(leaf, ca, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_ext(leaf, ca, NID_subject_alt_name, san);
  X509_sign(leaf, impl_->ca_key.get(), EVP_sha256());

  impl_->ca_pem = pem_of(ca);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/loopback-ca-XXXXXX";
  // mkostemp replaces the XXXXXX with a unique suffix inside path, so path then holds the real
  // file name.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("temporary CA file");
  const std::string& pem = impl_->ca_pem;
  std::size_t done = 0;
  while (done < pem.size()) {
    const ssize_t w = ::write(fd, pem.data() + done, pem.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  impl_->ca_file = path;
}

Pki::~Pki() {
  // impl_ is checked as well as the file name, which stays empty if the constructor throws before
  // the file is made.
  if (impl_ && !impl_->ca_file.empty()) ::unlink(impl_->ca_file.c_str());
}

const std::string& Pki::ca_pem() const {
  return impl_->ca_pem;
}
const std::string& Pki::ca_file() const {
  return impl_->ca_file;
}

// True only if both the certificate and the private key were accepted.
bool Pki::use_in(ssl_ctx_st* ctx) const {
  return SSL_CTX_use_certificate(ctx, impl_->leaf.get()) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, impl_->key.get()) == 1;
}

}  // namespace tessary_testing
