// Authenticode's PKCS #7 SignedData judged with CryptoAPI against a digest made here: for what
// WinVerifyTrust cannot be handed (an image in memory, which it takes only as one whole block
// and Wine not at all) or does not check under Wine (a cabinet's and an MSI's digest: Wine's
// subject interfaces for them report success for a changed package). The same steps and
// verdicts as Linux's OpenSSL check (signature_openssl.cpp):
//
//   the PKCS #7 is decoded (CryptMsgOpenToDecode, CryptMsgUpdate) and its content must be
//   SpcIndirectDataContent; the signer's signature over its signed attributes is verified
//   (CryptMsgControl, CMSG_CTRL_VERIFY_SIGNATURE_EX) and their message digest compared with
//   the content's own digest, made here without the content's tag and length (Wine's
//   CryptMsgControl neither compares it nor hashes the content that way); a timestamp (an
//   RFC 3161 token or a PKCS #9 countersignature) gives the signing time when it is bound to
//   the signature, and the time the chain is judged at when its own signature and chain are
//   good (a countersignature's own signature is checked as a certificate's is, by
//   CryptVerifyCertificateSignatureEx: Wine's CryptMsgVerifyCountersignatureEncodedEx is a
//   stub); nested signatures are judged each in turn; the digest of what the signature covers
//   is made with BCrypt in one pass for every algorithm named and compared with the content's;
//   the chain is built by CertGetCertificateChain and judged by CertVerifyCertificateChainPolicy
//   (CERT_CHAIN_POLICY_BASE), a root given with --trust standing for one the system trusts.
//
// Internal to the core's Windows files. Threads: a checker only reads what it holds, so any
// number of threads may use one at once; what a call is given must outlive the call.
#pragma once

#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/signature.h"
#include "verify/signature_detail.h"

namespace quillon::detail {

struct CertFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// A certificate's Name as text, written from its DER by the code Linux uses too.
std::string NameText(const CERT_NAME_BLOB& name);
// "sha256" for the OID of SHA-256, and so on; the OID itself for one not named here.
std::string DigestName(const char* oid);
// The system's text for an error code, and the code.
std::string ReasonOf(LONG status);
// Whether cert is one of trust, or was issued (and signed) by one.
bool IssuedByTrusted(const CERT_CONTEXT* cert, const std::vector<CertPtr>& trust);

// What a signature's digest covers.
struct CoveredBytes {
  std::function<bool(const DigestSink&)> feed;  // its bytes in order; false when unreadable
  // MsiDigitalSignatureEx: these bytes' digest, in the signature's algorithm, comes first; a
  // signature whose digest is not prehashSize bytes long was made for another pre-hash and
  // matches nothing.
  std::optional<std::vector<unsigned char>> prehashed;
  std::uint64_t prehashSize = 0;
  std::string unchecked;  // set: not digested at all, for this reason (the verdict is unchecked)
  std::string unreadable = "the file cannot be read";
};

class SignedDataChecker {
 public:
  // trust: the roots given beside the system's; kept by reference.
  explicit SignedDataChecker(const std::vector<CertPtr>& trust);
  ~SignedDataChecker();
  SignedDataChecker(const SignedDataChecker&) = delete;
  SignedDataChecker& operator=(const SignedDataChecker&) = delete;

  // Every signature in the SignedData given (DER), and those nested in them, in order, judged
  // against the digest of what covered feeds; at most kMaxSignatures.
  std::vector<Signature> Check(const std::vector<std::string_view>& signedData,
                               const CoveredBytes& covered) const;

 private:
  struct Pending;
  struct TrustedTime;
  void CheckOne(std::string_view der, std::vector<Signature>& out, std::vector<Pending>& pending,
                std::size_t depth) const;
  std::optional<TrustedTime> Timestamp(const CMSG_SIGNER_INFO& signer, HCERTSTORE carried,
                                       Signature& s) const;
  std::optional<TrustedTime> TokenTime(const CRYPT_ATTR_BLOB& token,
                                       const CRYPT_DATA_BLOB& signatureValue, Signature& s) const;
  std::optional<TrustedTime> CountersignatureTime(const CRYPT_ATTR_BLOB& counter,
                                                  const CRYPT_DATA_BLOB& signatureValue,
                                                  HCERTSTORE carried, Signature& s) const;
  bool Trusted(const CERT_CONTEXT* cert, HCERTSTORE carried, const std::int64_t* at,
               const char* usage, std::string& why) const;

  const std::vector<CertPtr>& trust_;
  HCERTSTORE trustStore_;  // trust_'s certificates, for chains to find them
};

}  // namespace quillon::detail
