// Throw-away certificates for loopback test servers: a fresh certificate authority and a server
// certificate signed by it, made in memory when a test starts. Clients trust the authority
// through its PEM file (SSL_CERT_FILE or a client option); nothing here is ever committed.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace tessary_testing {

class Pki {
 public:
  // A new authority and a server certificate for `names` (host names or IP addresses).
  explicit Pki(std::vector<std::string> names = default_names());
  ~Pki();
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;

  // "localhost", "127.0.0.1" and "::1".
  static std::vector<std::string> default_names();

  const std::string& ca_pem() const;
  // A temporary file holding ca_pem(); removed with this object.
  const std::string& ca_file() const;
  // Installs the server certificate and key on an OpenSSL server context.
  bool use_in(ssl_ctx_st* ctx) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary_testing
