// A self-signed TLS certificate generated in memory at start, so the
// simulator can serve HTTPS without certificate files. It names localhost,
// 127.0.0.1 and host.docker.internal (for a Grafana running in a container)
// and is valid from an hour ago for 30 days.
//
// A SelfSignedCert owns its key and certificate; it is not shared between
// threads (the TLS server takes its own references).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "grafana/error.h"

namespace quarlo_sim {

struct SelfSignedCert {
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;

  static grafana::Result<SelfSignedCert> Generate();
};

}  // namespace quarlo_sim
