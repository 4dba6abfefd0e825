/*
 * Makes a P-256 key and a certificate over it, signed with that same key. Generate sets the
 * fields, adds the extensions through AddExtension and signs last, because the signature covers
 * everything set before it. On an early error return the owning pointers in the result free
 * whatever exists so far.
 */
#include "tls_cert.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <string>

namespace quarlo_sim {
namespace {

// The certificate stands in as both issuer and subject, as it signs itself. X509_add_ext stores a
// copy, so the extension is freed here whether or not adding it worked.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

grafana::Result<SelfSignedCert> SelfSignedCert::Generate() {
  SelfSignedCert out;
  // P-256 keys take milliseconds to make, unlike RSA.
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) return grafana::Fail("cannot generate a TLS key");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  if (!cert) return grafana::Fail("cannot allocate a certificate");

  X509_set_version(cert, 2);  // v3, needed for the extensions
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof(serial_bytes));
  serial_bytes[0] &= 0x7F;  // serial numbers are positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr);
  // The number is written into the certificate's own serial field, so the BIGNUM stays ours to
  // free on both paths; BN_free accepts null.
  if (!serial || !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert))) {
    BN_free(serial);
    return grafana::Fail("cannot set the certificate serial");
  }
  BN_free(serial);
  // Valid from an hour ago: clocks of containers and hosts may differ a little.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, out.key.get());

  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quarlo-sim"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                             0);
  // Copies the name as it stands now, so both entries must be added first.
  X509_set_issuer_name(cert, name);

  if (!AddExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,DNS:host.docker.internal") ||
      !AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert, NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert, NID_ext_key_usage, "serverAuth")) {
    return grafana::Fail("cannot add certificate extensions");
  }
  if (X509_sign(cert, out.key.get(), EVP_sha256()) == 0) return grafana::Fail("cannot sign the certificate");
  return out;
}

}  // namespace quarlo_sim
