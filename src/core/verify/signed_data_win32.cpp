// Authenticode SignedData judged with CryptoAPI and BCrypt (signed_data_win32.h).
#include "verify/signed_data_win32.h"

// After windows.h:
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "text/text.h"
#include "base/civil_days.h"

namespace quillon::detail {

namespace {

// CryptoAPI keeps the certificate encoding and the message encoding in separate halves of one
// DWORD, so both are combined here for calls that handle messages as well as certificates.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kCountersignature = "1.2.840.113549.1.9.6";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kTstInfo = "1.2.840.113549.1.9.16.1.4";
constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";
// CheckOne starts at depth 0 and looks for nested signatures only while depth is below 4, so
// signatures at depths 0 to 4 are judged and whatever a depth 4 signature nests is not looked at.
constexpr std::size_t kMaxDepth = 4;  // nested signatures inside nested signatures

// HCRYPTMSG and HCERTSTORE are plain void pointers, which is why the owners below are
// unique_ptr<void> and differ only in their deleters. A null handle never reaches a deleter.
struct MessageCloser {
  void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
using MessagePtr = std::unique_ptr<void, MessageCloser>;
struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

// The digests a signature may name: the OID's text, its DER contents and BCrypt's name.
struct DigestAlgorithm {
  // The same algorithm arrives in two spellings: CryptoAPI structures give dotted text, while DER
  // read here by hand gives raw OID bytes without tag and length. Each row joins both to the name
  // BCrypt opens.
  const char* oid;
  std::string_view der;
  const wchar_t* bcrypt;
};
// The lookups hand out pointers into this one array, so two signatures name the same algorithm
// exactly when their pointers are equal. Check relies on that when it groups signatures by
// algorithm.
constexpr DigestAlgorithm kAlgorithms[] = {
    {"1.3.14.3.2.26", std::string_view("\x2B\x0E\x03\x02\x1A", 5), BCRYPT_SHA1_ALGORITHM},
    {"2.16.840.1.101.3.4.2.1", std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9),
     BCRYPT_SHA256_ALGORITHM},
    {"2.16.840.1.101.3.4.2.2", std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9),
     BCRYPT_SHA384_ALGORITHM},
    {"2.16.840.1.101.3.4.2.3", std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9),
     BCRYPT_SHA512_ALGORITHM},
    {"1.2.840.113549.2.5", std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8),
     BCRYPT_MD5_ALGORITHM},
};

const DigestAlgorithm* AlgorithmByOid(const char* oid) {
  // strcmp must not see null, and the OID comes from a decoded structure whose pointer may be
  // null; such an OID counts as unknown.
  if (oid == nullptr) return nullptr;
  for (const DigestAlgorithm& a : kAlgorithms)
    if (std::strcmp(a.oid, oid) == 0) return &a;
  return nullptr;
}

// The algorithm an AlgorithmIdentifier's contents name.
const DigestAlgorithm* AlgorithmByIdentifier(std::string_view identifier) {
  DerElement oid;
  // Only the leading OBJECT IDENTIFIER (tag 0x06) is read. Parameters after it, such as an
  // explicit NULL, do not affect the match, so identifiers with and without them are treated
  // alike.
  if (!NextDerElement(identifier, oid) || oid.tag != 0x06) return nullptr;
  for (const DigestAlgorithm& a : kAlgorithms)
    if (oid.contents == a.der) return &a;
  return nullptr;
}

// One running digest; not ok() when BCrypt has no such algorithm.
class Hasher {
 public:
  // Each early return leaves hash_ null and length_ zero, so a failure needs no exception: ok() is
  // false, Update does nothing and Finish returns an empty digest, which SameBytes never accepts.
  explicit Hasher(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0) != 0) return;
    alg_.reset(alg);
    DWORD length = 0;
    ULONG got = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                          &got, 0) != 0 ||
        BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0)
      return;
    hash_.reset(hash);
    length_ = length;
  }
  bool ok() const { return hash_ != nullptr; }
  std::size_t Length() const { return length_; }
  // May be called repeatedly; the digest is that of all the pieces in order. Once BCrypt fails,
  // the hash is dropped and later calls do nothing, so a digest with a gap in it can never come
  // out.
  void Update(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (ok() && n > 0) {
      // BCryptHashData takes a 32-bit length while n may be 64 bits wide, so large input goes in
      // pieces of at most 1 GiB: 5 GiB takes five calls.
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
      if (BCryptHashData(hash_.get(), const_cast<PUCHAR>(p), chunk, 0) != 0) hash_.reset();
      p += chunk;
      n -= chunk;
    }
  }
  // Empty when the digest could not be made.
  std::vector<unsigned char> Finish() {
    // BCrypt wants an output buffer of exactly the digest's length, which the constructor asked
    // for. The hash is released afterwards, so a Hasher gives its digest once and a second call
    // returns an empty vector.
    std::vector<unsigned char> out(length_);
    if (!ok() || BCryptFinishHash(hash_.get(), out.data(), static_cast<ULONG>(out.size()), 0) != 0)
      out.clear();
    hash_.reset();
    return out;
  }

 private:
  // Declared before hash_ so that it is destroyed after it: members go in reverse order, and a
  // hash must be destroyed before its algorithm provider is closed.
  std::unique_ptr<void, AlgorithmCloser> alg_;
  std::unique_ptr<void, HashDestroyer> hash_;
  std::size_t length_ = 0;
};

// Digest of a single block in memory. An algorithm BCrypt cannot provide gives an empty vector, as
// Hasher::Finish does.
std::vector<unsigned char> DigestOf(const wchar_t* algorithm, const void* data, std::size_t n) {
  Hasher hasher(algorithm);
  hasher.Update(data, n);
  return hasher.Finish();
}

bool SameBytes(const std::vector<unsigned char>& digest, std::string_view claimed) {
  // An empty digest means that hashing failed. Refusing it first keeps a failed hash from matching
  // a signature that claims a digest of zero bytes.
  return !digest.empty() && digest.size() == claimed.size() &&
         std::memcmp(digest.data(), claimed.data(), digest.size()) == 0;
}

std::string_view View(const void* data, std::size_t n) {
  return std::string_view(static_cast<const char*>(data), n);
}

// A parameter of a decoded message, in a buffer aligned for the structure it holds; empty when
// the message has none.
std::vector<unsigned char> MessageParam(HCRYPTMSG message, DWORD type, DWORD index = 0) {
  // The usual two calls: the first asks for the size, the second fills the buffer and may report
  // fewer bytes than the first, hence the final resize. Structures returned this way hold pointers
  // into the same buffer, so the vector must outlive everything read from it; returning or moving
  // it keeps those pointers good because the heap block stays where it is.
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!CryptMsgGetParam(message, type, index, buffer.data(), &size)) return {};
  buffer.resize(size);
  return buffer;
}

// Returns the first attribute with that OID, or null. The pointer leads into the decoded structure
// and lasts only as long as the buffer behind it.
const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
  for (DWORD i = 0; i < attributes.cAttr; ++i)
    if (attributes.rgAttr[i].pszObjId != nullptr &&
        std::strcmp(attributes.rgAttr[i].pszObjId, oid) == 0)
      return &attributes.rgAttr[i];
  return nullptr;
}

// The one value of an attribute, as DER, when it has that tag.
std::optional<DerElement> AttributeValue(const CRYPT_ATTRIBUTES& attributes, const char* oid,
                                         unsigned tag) {
  const CRYPT_ATTRIBUTE* attribute = FindAttribute(attributes, oid);
  if (attribute == nullptr || attribute->cValue < 1) return std::nullopt;
  std::string_view der = View(attribute->rgValue[0].pbData, attribute->rgValue[0].cbData);
  DerElement value;
  // The tag test keeps a value of another type from being taken for the expected one. The element
  // is a view of the attribute's bytes, so the decoded structure must still be alive when it is
  // used.
  if (!NextDerElement(der, value) || value.tag != tag) return std::nullopt;
  return value;
}

// A message's content as the signer signed it: CryptoAPI hands the content of a type other
// than id-data with its own tag and length (so Wine does) or without; what is signed is the
// contents within. inner, when given, is an OCTET STRING's contents (CMS's eContent).
std::string_view SignedContent(std::string_view content, unsigned tag) {
  std::string_view rest = content;
  DerElement whole;
  // The header is dropped only if one element of that tag fills the content entirely. Authenticode
  // content given without its header is two elements side by side, so parsing the first leaves the
  // second in rest and the content comes back untouched. A TSTInfo without its OCTET STRING starts
  // with 0x30, not 0x04, and is likewise left alone.
  if (NextDerElement(rest, whole) && rest.empty() && whole.tag == tag) return whole.contents;
  return content;
}

// A UTCTime's or GeneralizedTime's seconds since 1970 (in UTC, "Z"; fractions dropped).
std::optional<std::int64_t> TimeSeconds(const DerElement& time) {
  const std::string_view t = time.contents;
  // Tag 0x17 is UTCTime with a two-digit year, 0x18 GeneralizedTime with four. The shortest text
  // is the year, ten digits for month to second, and "Z": 13 characters for the first kind, 15 for
  // the second. This length check also keeps the fixed positions read below within the text.
  const std::size_t yearDigits = time.tag == 0x17 ? 2 : time.tag == 0x18 ? 4 : 0;
  if (yearDigits == 0 || t.size() < yearDigits + 11 || t.back() != 'Z') return std::nullopt;
  // Reads n digits starting at a position. A character that is no digit gives -1, which the range
  // checks further down reject, so each field need not be tested as it is read.
  const auto number = [&t](std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  int year = number(0, yearDigits);
  // Two-digit years follow the X.509 rule: 49 becomes 2049 and 50 becomes 1950. A year of -1 is
  // left negative so that it is still rejected.
  if (yearDigits == 2 && year >= 0) year += year < 50 ? 2000 : 1900;
  const int month = number(yearDigits, 2), day = number(yearDigits + 2, 2);
  const int hour = number(yearDigits + 4, 2), minute = number(yearDigits + 6, 2);
  const int second = number(yearDigits + 8, 2);
  // What stands between the seconds and the final "Z". For "20240229120000.5Z", 17 characters
  // long, this is the 2 characters from position 14, ".5". Only GeneralizedTime may have one, and
  // it needs a point and at least one digit.
  const std::string_view fraction = t.substr(yearDigits + 10, t.size() - yearDigits - 11);
  if (!fraction.empty() && (time.tag != 0x18 || fraction[0] != '.' || fraction.size() < 2 ||
                            fraction.find_first_not_of("0123456789", 1) != std::string_view::npos))
    return std::nullopt;
  // Second 60 is let through for leap seconds; in the sum below it equals second 0 of the next
  // minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

// FILETIME counts 100-nanosecond ticks from 1601, so the seconds between 1601 and 1970 are added
// before scaling. Time 0 becomes 116444736000000000 ticks, stored as low half 0xD53E8000 and high
// half 0x019DB1DE.
FILETIME FileTimeOf(std::int64_t seconds) {
  const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A decoded PKCS #7 message and the certificates it carries; nothing when der is none.
struct Decoded {
  // The store is opened from the message, and members are destroyed in reverse order, so the store
  // is closed before the message it came from.
  MessagePtr message;
  StorePtr carried;
};
std::optional<Decoded> Decode(std::string_view der) {
  Decoded out;
  out.message.reset(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  DWORD type = 0;
  DWORD size = sizeof type;
  // The conditions run in order: the size is bounded before it is narrowed to a DWORD, and the
  // type can be asked for only after the whole message went in as one final update. PKCS #7
  // messages of other kinds, such as enveloped data, are refused here.
  if (!out.message || der.empty() || der.size() > kMaxCertificateTable ||
      !CryptMsgUpdate(out.message.get(), reinterpret_cast<const BYTE*>(der.data()),
                      static_cast<DWORD>(der.size()), TRUE) ||
      !CryptMsgGetParam(out.message.get(), CMSG_TYPE_PARAM, 0, &type, &size) || type != CMSG_SIGNED)
    return std::nullopt;
  out.carried.reset(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, out.message.get()));
  if (!out.carried) return std::nullopt;
  return out;
}

// The message's first signer's certificate, from those it carries.
CertPtr SignerCertificate(const Decoded& decoded) {
  // The parameter is a CERT_INFO of which the issuer and serial number identify the signer, and
  // the store is searched for that pair. The result is null if the message does not carry the
  // certificate, so callers test it before use.
  std::vector<unsigned char> info =
      MessageParam(decoded.message.get(), CMSG_SIGNER_CERT_INFO_PARAM);
  if (info.empty()) return CertPtr();
  return CertPtr(CertGetSubjectCertificateFromStore(decoded.carried.get(), kEncoding,
                                                    reinterpret_cast<CERT_INFO*>(info.data())));
}

// The signer's signature over its signed attributes, and their message digest against the
// digest of what it signed (content: the bytes signed).
bool SignatureVerifies(const Decoded& decoded, const CERT_CONTEXT* signer,
                       const CMSG_SIGNER_INFO& info, std::string_view content) {
  // With signed attributes present, the signature covers the attributes and not the content
  // itself. Two checks are therefore needed: the key must verify the attributes, and the digest
  // named in them must be that of the content. Either one alone would leave the content unbound to
  // the signer.
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignerIndex = 0;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(signer);
  if (!CryptMsgControl(decoded.message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para))
    return false;
  // The digest algorithm is the one the SignerInfo names, which need not be the one the signed
  // content names for the file. An unknown algorithm or a missing message digest attribute makes
  // the signature fail.
  const DigestAlgorithm* algorithm = AlgorithmByOid(info.HashAlgorithm.pszObjId);
  const std::optional<DerElement> claimed = AttributeValue(info.AuthAttrs, kMessageDigest, 0x04);
  return algorithm != nullptr && claimed &&
         SameBytes(DigestOf(algorithm->bcrypt, content.data(), content.size()), claimed->contents);
}

// DER of tag and contents.
std::string DerOf(unsigned char tag, std::string_view contents) {
  // Lengths below 0x80 take one byte. Longer ones take a byte with the top bit set that counts the
  // length bytes, then the length, highest byte first: 200 is written 81 C8 and 300 is written 82
  // 01 2C.
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string length;
    for (std::size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<char>(v));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  out += contents;
  return out;
}

// The signature algorithm (an OID's DER contents) a SignerInfo's digest and signature
// algorithms make together; empty for one not known here.
std::string_view SignatureAlgorithm(const char* digest, const char* signature) {
  // A SignerInfo names digest and key type separately, while a signed certificate has one OID for
  // the pair. A pair without a row, such as MD5 with an elliptic-curve key, gives an empty result,
  // and the caller then refuses the countersignature.
  struct Known {
    const char* digest;
    const char* key;  // rsaEncryption or id-ecPublicKey, as a SignerInfo names them
    std::string_view oid;
  };
  static constexpr Known kKnown[] = {
      {"1.3.14.3.2.26", "1.2.840.113549.1.1.1",
       std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9)},
      {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1",
       std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9)},
      {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.1",
       std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9)},
      {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.1",
       std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9)},
      {"1.2.840.113549.2.5", "1.2.840.113549.1.1.1",
       std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04", 9)},
      {"2.16.840.1.101.3.4.2.1", "1.2.840.10045.2.1",
       std::string_view("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8)},
      {"2.16.840.1.101.3.4.2.2", "1.2.840.10045.2.1",
       std::string_view("\x2A\x86\x48\xCE\x3D\x04\x03\x03", 8)},
      {"2.16.840.1.101.3.4.2.3", "1.2.840.10045.2.1",
       std::string_view("\x2A\x86\x48\xCE\x3D\x04\x03\x04", 8)},
  };
  if (digest == nullptr || signature == nullptr) return {};
  for (const Known& k : kKnown)
    if (std::strcmp(k.digest, digest) == 0 && std::strcmp(k.key, signature) == 0) return k.oid;
  return {};
}

// A countersigner's signature over its signed attributes (their DER as a SET OF), checked as a
// certificate's signature over its body is (CryptVerifyCertificateSignatureEx on the three
// laid out as a signed certificate): Wine's CryptMsgVerifyCountersignatureEncodedEx is a stub.
bool CountersignatureVerifies(std::string_view counter, const CMSG_SIGNER_INFO& info,
                              const CERT_CONTEXT* countersigner) {
  // SignerInfo ::= SEQUENCE { version, issuerAndSerialNumber, digestAlgorithm,
  //   [0] IMPLICIT authenticatedAttributes, digestEncryptionAlgorithm, encryptedDigest, ... }
  DerElement signerInfo, field;
  // The structure is walked by hand because the exact encoded bytes of the attributes are needed:
  // they are what was signed, and re-encoding the decoded form might not reproduce them.
  if (!NextDerElement(counter, signerInfo) || signerInfo.tag != 0x30) return false;
  std::string_view fields = signerInfo.contents;
  std::string_view attributes, signature;
  // Fields are told apart by tag: 0xA0 marks the signed attributes, and the first OCTET STRING
  // after them is the signature value. Without attributes no signature is picked up and the check
  // below fails.
  while (NextDerElement(fields, field)) {
    if (field.tag == 0xA0) attributes = field.whole;
    if (field.tag == 0x04 && !attributes.empty()) {
      signature = field.contents;
      break;
    }
  }
  const std::string_view algorithm =
      SignatureAlgorithm(info.HashAlgorithm.pszObjId, info.HashEncryptionAlgorithm.pszObjId);
  if (attributes.empty() || signature.empty() || algorithm.empty()) return false;
  // A copy, since the first byte is rewritten. In the SignerInfo the attributes have the implicit
  // tag 0xA0, but the signer hashed them under the tag of a SET, 0x31; length and contents are the
  // same in both forms.
  std::string body(attributes);
  body[0] = 0x31;  // signed as the SET OF they are
  // In the table of SignatureAlgorithm the RSA OIDs are 9 bytes long and the ECDSA ones 8, so the
  // length tells them apart. A new row with another length pattern would break this. RSA
  // identifiers carry an explicit NULL as parameters, ECDSA ones carry none.
  const bool rsa = algorithm.size() == 9;
  // The shape of a signed certificate: a SEQUENCE of the signed body, the algorithm identifier and
  // a BIT STRING with the signature. The zero byte before the signature is the BIT STRING's count
  // of unused bits.
  const std::string laidOut = DerOf(
      0x30,
      body +
          DerOf(0x30, DerOf(0x06, algorithm) + (rsa ? std::string("\x05\x00", 2) : std::string())) +
          DerOf(0x03, std::string(1, '\0') + std::string(signature)));
  // The blob only borrows laidOut, which must live until the call below returns. The cast is there
  // because the structure has no const form.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(laidOut.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(laidOut.data()))};
  return CryptVerifyCertificateSignatureEx(
      0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB, &blob,
      CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(countersigner), 0, nullptr);
}

// Several bits may be set at once and the first match wins, so the order is a priority: a chain
// that is both expired and revoked is reported as expired. Bits without a text of their own fall
// through to the general sentence.
const char* ChainErrorText(DWORD errors) {
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return "a certificate's signature does not verify";
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return "a certificate has expired or is not yet valid";
  if (errors & CERT_TRUST_IS_REVOKED) return "a certificate is revoked";
  if (errors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "a certificate's basic constraints";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "a certificate is not valid for its use";
  return "the chain is not trusted";
}

}  // namespace

std::string NameText(const CERT_NAME_BLOB& name) {
  return DistinguishedNameText(View(name.pbData, name.cbData));
}

// An algorithm without a short name is shown by its dotted OID, so nothing is lost; null gives an
// empty string.
std::string DigestName(const char* oid) {
  if (oid == nullptr) return {};
  const std::string_view id(oid);
  if (id == "1.3.14.3.2.26") return "sha1";
  if (id == "2.16.840.1.101.3.4.2.1") return "sha256";
  if (id == "2.16.840.1.101.3.4.2.2") return "sha384";
  if (id == "2.16.840.1.101.3.4.2.3") return "sha512";
  if (id == "1.2.840.113549.2.5") return "md5";
  return std::string(id);
}

std::string ReasonOf(LONG status) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
  // through the buffer argument, hence the odd cast. Ignoring inserts matters because no arguments
  // are passed for placeholders such as %1.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Takes ownership before any string is built, so the buffer is freed with LocalFree even if an
  // allocation below throws. If the call failed, text is still null and nothing is freed.
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  std::wstring message =
      length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  // System messages end in a full stop and a line break, which would look wrong in front of the
  // code. For 0x80070005 the result reads "Access is denied (0x80070005)" on an English system;
  // with no text, the code alone is returned.
  while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.'))
    message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return message.empty()
             ? std::string(code)
             : Utf16ToUtf8(std::u16string(message.begin(), message.end())) + " (" + code + ")";
}

// True if the certificate is one of the given roots or was issued directly by one. Longer paths
// are the caller's work: Trusted asks this for each chain element in turn. An empty trust list
// gives false.
bool IssuedByTrusted(const CERT_CONTEXT* cert, const std::vector<CertPtr>& trust) {
  for (const CertPtr& root : trust) {
    if (CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, root->pCertInfo)) return true;
    // Matching names alone prove nothing, since an issuer name can be written into any
    // certificate, so the root's key must also verify the signature. Comparing names first spares
    // that costlier step for unrelated roots.
    if (CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Issuer,
                                   &root->pCertInfo->Subject) &&
        CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                          const_cast<CERT_CONTEXT*>(cert),
                                          CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                          const_cast<CERT_CONTEXT*>(root.get()), 0, nullptr))
      return true;
  }
  return false;
}

struct SignedDataChecker::TrustedTime {
  // Kept even when trusted is false. Check passes it on to the chain only when trusted is true.
  std::int64_t at = 0;
  bool trusted = false;  // the timestamp's own signature and chain are good
};

// A signature whose signer's signature verifies: its verdict waits for the digest.
struct SignedDataChecker::Pending {
  // An index and not a reference, because the vector of signatures grows while nested ones are
  // added and may move its elements.
  std::size_t index = 0;  // in the signatures found
  Decoded decoded;        // owns the carried certificates
  CertPtr signer;
  const DigestAlgorithm* algorithm = nullptr;
  // A copy, since the signed content it is read from lives in a buffer that ends with CheckOne.
  std::string claimed;  // the digest the signature names
  std::optional<TrustedTime> time;
};

// If the memory store cannot be opened, trustStore_ stays null, and the code using it tests for
// that. Adding with USE_EXISTING lets the same root be listed twice without a duplicate in the
// store.
SignedDataChecker::SignedDataChecker(const std::vector<CertPtr>& trust)
    : trust_(trust), trustStore_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
  for (const CertPtr& cert : trust_)
    if (trustStore_ != nullptr)
      CertAddCertificateContextToStore(trustStore_, cert.get(), CERT_STORE_ADD_USE_EXISTING,
                                       nullptr);
}

SignedDataChecker::~SignedDataChecker() {
  if (trustStore_ != nullptr) CertCloseStore(trustStore_, 0);
}

// Works in two stages. CheckOne settles what can be told from the signature data alone and queues
// the rest in pending; then the covered bytes are read once and each queued signature gets its
// verdict. The digest is compared before the chain is judged, so a changed file is reported as
// such even if its certificate is untrusted too.
std::vector<Signature> SignedDataChecker::Check(const std::vector<std::string_view>& signedData,
                                                const CoveredBytes& covered) const {
  std::vector<Signature> all;
  std::vector<Pending> pending;
  for (const std::string_view entry : signedData) {
    // The limit counts nested signatures as well, since CheckOne adds them to the same vector.
    // Entries beyond it get no result.
    if (all.size() >= kMaxSignatures) break;
    CheckOne(entry, all, pending, 0);
  }
  // When no signature got as far as needing the digest, the covered bytes are not read at all.
  if (pending.empty()) return all;
  // A non-empty text says why the covered bytes are not to be checked and becomes the reason.
  // Signatures that already failed keep their own verdicts, because only the pending ones are
  // touched.
  if (!covered.unchecked.empty()) {
    for (const Pending& p : pending) {
      all[p.index].verdict = SignatureVerdict::Unchecked;
      all[p.index].reason = covered.unchecked;
    }
    return all;
  }
  // One pass over what is covered, for every algorithm named.
  std::vector<const DigestAlgorithm*> algorithms;
  // Two SHA-256 signatures and one SHA-1 signature lead to two hashers, both fed in the same pass.
  for (const Pending& p : pending)
    if (std::find(algorithms.begin(), algorithms.end(), p.algorithm) == algorithms.end())
      algorithms.push_back(p.algorithm);
  std::vector<Hasher> hashers;
  std::vector<bool> noPrehash(algorithms.size());
  for (std::size_t i = 0; i < algorithms.size(); ++i) {
    hashers.emplace_back(algorithms[i]->bcrypt);
    if (covered.prehashed) {
      // The prehash must have the size the covered data provides for. If prehashSize is 32,
      // SHA-256 fits, while SHA-1 with its 20 bytes is marked here and its digest is thrown away
      // later, which ends in BadDigest.
      noPrehash[i] = hashers.back().Length() != covered.prehashSize;
      const std::vector<unsigned char> prehash =
          DigestOf(algorithms[i]->bcrypt, covered.prehashed->data(), covered.prehashed->size());
      // The prehash goes in ahead of the covered bytes, so the final digest is over the digest of
      // the prehashed data followed by what feed delivers. Feeding first would give another value.
      hashers.back().Update(prehash.data(), prehash.size());
    }
  }
  // The callback may be called many times with consecutive pieces, and each hasher sees them in
  // the same order. A false result means the reading failed, and the digests are then not used.
  const bool read = covered.feed([&hashers](const unsigned char* data, std::size_t n) {
    for (Hasher& hasher : hashers) hasher.Update(data, n);
  });
  std::vector<std::vector<unsigned char>> digests;
  for (std::size_t i = 0; i < hashers.size(); ++i) {
    // Kept in step with algorithms, one digest per position even when hashing failed, so that the
    // position found below picks the right one. Cleared and failed digests are empty and match
    // nothing.
    digests.push_back(hashers[i].Finish());
    if (noPrehash[i]) digests.back().clear();
  }
  for (const Pending& p : pending) {
    Signature& s = all[p.index];
    if (!read) {
      s.verdict = SignatureVerdict::Malformed;
      s.reason = covered.unreadable;
      continue;
    }
    // Always found, because algorithms was filled from these same pending entries.
    const auto at = std::find(algorithms.begin(), algorithms.end(), p.algorithm);
    if (!SameBytes(digests[static_cast<std::size_t>(at - algorithms.begin())], p.claimed)) {
      s.verdict = SignatureVerdict::BadDigest;
      s.reason = "the file changed after it was signed";
      continue;
    }
    std::string why;
    // Only a trusted timestamp moves the judgement to its own time; otherwise the chain is judged
    // as of now. A signature stamped in 2021 with a certificate that expired in 2022 can thus
    // still be valid, but with an untrusted stamp it counts as expired.
    if (Trusted(p.signer.get(), p.decoded.carried.get(),
                p.time && p.time->trusted ? &p.time->at : nullptr, kCodeSigning, why)) {
      s.verdict = SignatureVerdict::Valid;
    } else {
      s.verdict = SignatureVerdict::Untrusted;
      s.reason = why;
    }
  }
  return all;
}

// Adds one entry for this signature, then the entries of those nested in it. A bad encoding or a
// missing signer ends the call at once, while a signature that merely fails to verify still has
// its timestamp read and its nested signatures checked.
void SignedDataChecker::CheckOne(std::string_view der, std::vector<Signature>& out,
                                 std::vector<Pending>& pending, std::size_t depth) const {
  // The position is fixed before anything else is added. The lambda looks the entry up by index
  // each time because the nested calls may reallocate the vector.
  const std::size_t index = out.size();
  out.emplace_back();
  const auto fail = [&](SignatureVerdict verdict, const char* reason) {
    out[index].verdict = verdict;
    out[index].reason = reason;
  };
  std::optional<Decoded> decoded = Decode(der);
  if (!decoded) return fail(SignatureVerdict::Malformed, "not PKCS #7 signed data");
  HCRYPTMSG message = decoded->message.get();
  const std::vector<unsigned char> type = MessageParam(message, CMSG_INNER_CONTENT_TYPE_PARAM);
  // The type arrives as a C string in a byte buffer, so its terminating zero is confirmed before
  // strcmp reads it.
  if (type.empty() || type.back() != '\0' ||
      std::strcmp(reinterpret_cast<const char*>(type.data()), kSpcIndirectData) != 0)
    return fail(SignatureVerdict::Malformed, "not an Authenticode signature");
  const std::vector<unsigned char> contentBytes = MessageParam(message, CMSG_CONTENT_PARAM);
  // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }; what is signed is
  // its contents, without its own tag and length.
  const std::string_view content =
      SignedContent(View(contentBytes.data(), contentBytes.size()), 0x30);
  // A separate cursor: parsing consumes fields, while content must stay whole for
  // SignatureVerifies, which hashes all of it.
  std::string_view fields = content;
  DerElement data, digestInfo, algorithmId, digest;
  if (contentBytes.empty() || !NextDerElement(fields, data) ||
      !NextDerElement(fields, digestInfo) || digestInfo.tag != 0x30)
    return fail(SignatureVerdict::Malformed, "the signed content cannot be read");
  std::string_view info = digestInfo.contents;
  // The digest must be the last thing in the DigestInfo; bytes left over after it make the
  // signature malformed.
  if (!NextDerElement(info, algorithmId) || algorithmId.tag != 0x30 ||
      !NextDerElement(info, digest) || digest.tag != 0x04 || !info.empty())
    return fail(SignatureVerdict::Malformed, "the signed digest cannot be read");
  const DigestAlgorithm* algorithm = AlgorithmByIdentifier(algorithmId.contents);
  if (algorithm == nullptr) return fail(SignatureVerdict::Malformed, "an unknown digest algorithm");
  // This reference is good only until the nested signatures are added, which may move the vector's
  // elements. After that point the entry is reached through index.
  Signature& s = out[index];
  s.digest = DigestName(algorithm->oid);

  // The signer info and all its attributes, nested signatures included, point into this buffer, so
  // it has to stay alive until the end of the function.
  const std::vector<unsigned char> signerInfoBytes = MessageParam(message, CMSG_SIGNER_INFO_PARAM);
  CertPtr signer = SignerCertificate(*decoded);
  if (signerInfoBytes.empty() || !signer)
    return fail(SignatureVerdict::Malformed, "no signer certificate");
  const auto& signerInfo = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfoBytes.data());
  s.signer = NameText(signer->pCertInfo->Subject);
  s.issuer = NameText(signer->pCertInfo->Issuer);

  const bool signatureOk = SignatureVerifies(*decoded, signer.get(), signerInfo, content);
  // Read whether or not the signature verified, so that the signing time can be shown for a bad
  // signature too.
  std::optional<TrustedTime> time = Timestamp(signerInfo, decoded->carried.get(), out[index]);
  // No return here: a nested signature has its own signer and may be good although the outer one
  // is not.
  if (!signatureOk) fail(SignatureVerdict::BadSignature, "the signer's signature does not verify");

  // Nested signatures, each checked as the first.
  const CRYPT_ATTRIBUTE* nested =
      depth < kMaxDepth ? FindAttribute(signerInfo.UnauthAttrs, kNestedSignature) : nullptr;
  for (DWORD i = 0; nested != nullptr && i < nested->cValue && out.size() < kMaxSignatures; ++i)
    CheckOne(View(nested->rgValue[i].pbData, nested->rgValue[i].cbData), out, pending, depth + 1);
  // Comes last because it moves the message and the signer away. Nested signatures have queued
  // themselves by now, so pending is not in the order of the results; the stored index links the
  // two.
  if (signatureOk)
    pending.push_back({index, std::move(*decoded), std::move(signer), algorithm,
                       std::string(digest.contents), time});
}

// An RFC 3161 token takes precedence over a PKCS #9 countersignature. If the token attribute is
// there but yields no time, the result is no timestamp, and the countersignature is not tried
// instead.
std::optional<SignedDataChecker::TrustedTime> SignedDataChecker::Timestamp(
    const CMSG_SIGNER_INFO& signer, HCERTSTORE carried, Signature& s) const {
  // Both kinds of timestamp cover the signature value, so without one there is nothing they could
  // vouch for.
  if (signer.EncryptedHash.cbData == 0) return std::nullopt;
  if (const CRYPT_ATTRIBUTE* token = FindAttribute(signer.UnauthAttrs, kRfc3161Timestamp))
    return token->cValue > 0 ? TokenTime(token->rgValue[0], signer.EncryptedHash, s) : std::nullopt;
  if (const CRYPT_ATTRIBUTE* counter = FindAttribute(signer.UnauthAttrs, kCountersignature))
    return counter->cValue > 0
               ? CountersignatureTime(counter->rgValue[0], signer.EncryptedHash, carried, s)
               : std::nullopt;
  return std::nullopt;
}

// An RFC 3161 token: SignedData of TSTInfo ::= SEQUENCE { version, policy, messageImprint
// SEQUENCE { AlgorithmIdentifier, OCTET STRING }, serialNumber, genTime, ... }, its imprint the
// digest of the signature value it stamps.
std::optional<SignedDataChecker::TrustedTime> SignedDataChecker::TokenTime(
    const CRYPT_ATTR_BLOB& token, const CRYPT_DATA_BLOB& signatureValue, Signature& s) const {
  const std::optional<Decoded> decoded = Decode(View(token.pbData, token.cbData));
  // A result of nothing means there is no usable time for this signature. A time whose authority
  // cannot be verified is different: it is returned with trusted false.
  if (!decoded) return std::nullopt;
  HCRYPTMSG message = decoded->message.get();
  const std::vector<unsigned char> type = MessageParam(message, CMSG_INNER_CONTENT_TYPE_PARAM);
  if (type.empty() || type.back() != '\0' ||
      std::strcmp(reinterpret_cast<const char*>(type.data()), kTstInfo) != 0)
    return std::nullopt;
  const std::vector<unsigned char> contentBytes = MessageParam(message, CMSG_CONTENT_PARAM);
  // CMS wraps the TSTInfo in an OCTET STRING; it is what is signed.
  std::string_view tstInfo = SignedContent(View(contentBytes.data(), contentBytes.size()), 0x04);
  // Saved before parsing, because NextDerElement moves tstInfo past what it read, and the
  // authority's signature covers these bytes in full.
  const std::string_view signedBytes = tstInfo;
  DerElement sequence, version, policy, imprint, serial, genTime, algorithmId, imprinted;
  if (!NextDerElement(tstInfo, sequence) || sequence.tag != 0x30) return std::nullopt;
  std::string_view fields = sequence.contents;
  // The fields have to come in this order, each with its expected tag. The type of genTime is left
  // to TimeSeconds, and the optional fields after it are not read.
  if (!NextDerElement(fields, version) || version.tag != 0x02 || !NextDerElement(fields, policy) ||
      policy.tag != 0x06 || !NextDerElement(fields, imprint) || imprint.tag != 0x30 ||
      !NextDerElement(fields, serial) || serial.tag != 0x02 || !NextDerElement(fields, genTime))
    return std::nullopt;
  std::string_view imprintFields = imprint.contents;
  if (!NextDerElement(imprintFields, algorithmId) || algorithmId.tag != 0x30 ||
      !NextDerElement(imprintFields, imprinted) || imprinted.tag != 0x04)
    return std::nullopt;
  // This comparison ties the token to this very signature. A genuine token made for another
  // signature has a different imprint and is dropped, time and all.
  const DigestAlgorithm* algorithm = AlgorithmByIdentifier(algorithmId.contents);
  if (algorithm == nullptr ||
      !SameBytes(DigestOf(algorithm->bcrypt, signatureValue.pbData, signatureValue.cbData),
                 imprinted.contents))
    return std::nullopt;
  const std::optional<std::int64_t> when = TimeSeconds(genTime);
  if (!when) return std::nullopt;
  // Set before the authority is checked, so the time is reported even if the stamp turns out
  // untrusted.
  s.signedAt = when;
  // The authority's signature over the token, then its chain as it stood at that time.
  const std::vector<unsigned char> infoBytes = MessageParam(message, CMSG_SIGNER_INFO_PARAM);
  const CertPtr authority = SignerCertificate(*decoded);
  std::string why;
  // The tests run left to right, so the signer info and the certificate are known to exist before
  // they are used. The reason in why is not passed on: a failure here only means that the chain of
  // the main signature is judged at the present time.
  const bool trusted =
      !infoBytes.empty() && authority &&
      SignatureVerifies(*decoded, authority.get(),
                        *reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBytes.data()),
                        signedBytes) &&
      Trusted(authority.get(), decoded->carried.get(), &*when, kTimeStamping, why);
  return TrustedTime{*when, trusted};
}

// A PKCS #9 countersignature: a SignerInfo whose signed attributes hold the digest of the
// signature value it countersigns and the signing time.
std::optional<SignedDataChecker::TrustedTime> SignedDataChecker::CountersignatureTime(
    const CRYPT_ATTR_BLOB& counter, const CRYPT_DATA_BLOB& signatureValue, HCERTSTORE carried,
    Signature& s) const {
  // With the allocation flag the decoder allocates the structure and writes its address into info.
  // One LocalFree releases it together with all it points to, so digest and timeAttribute below
  // are good only while owned lives.
  CMSG_SIGNER_INFO* info = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, PKCS7_SIGNER_INFO, counter.pbData, counter.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return std::nullopt;
  const std::unique_ptr<void, LocalFreer> owned(info);
  const DigestAlgorithm* algorithm = AlgorithmByOid(info->HashAlgorithm.pszObjId);
  const std::optional<DerElement> digest = AttributeValue(info->AuthAttrs, kMessageDigest, 0x04);
  // Not read through AttributeValue, which asks for one fixed tag: the signing time may be a
  // UTCTime or a GeneralizedTime, and TimeSeconds accepts both.
  const CRYPT_ATTRIBUTE* timeAttribute = FindAttribute(info->AuthAttrs, kSigningTime);
  // The message digest must be that of the signature value being stamped, which keeps a
  // countersignature from being carried over to another signature.
  if (algorithm == nullptr || !digest || timeAttribute == nullptr || timeAttribute->cValue < 1 ||
      !SameBytes(DigestOf(algorithm->bcrypt, signatureValue.pbData, signatureValue.cbData),
                 digest->contents))
    return std::nullopt;
  std::string_view timeDer =
      View(timeAttribute->rgValue[0].pbData, timeAttribute->rgValue[0].cbData);
  DerElement time;
  const std::optional<std::int64_t> when =
      NextDerElement(timeDer, time) ? TimeSeconds(time) : std::nullopt;
  if (!when) return std::nullopt;
  s.signedAt = when;
  // The countersigner's signature over its attributes, then its chain at that time.
  CERT_INFO wanted{};
  // The store lookup uses only issuer and serial number, so the rest of the structure stays zero.
  // A countersignature is a bare SignerInfo without certificates, so its signer is sought among
  // those of the message it sits in.
  wanted.Issuer = info->Issuer;
  wanted.SerialNumber = info->SerialNumber;
  const CertPtr countersigner(CertGetSubjectCertificateFromStore(carried, kEncoding, &wanted));
  std::string why;
  const bool trusted =
      countersigner &&
      CountersignatureVerifies(View(counter.pbData, counter.cbData), *info, countersigner.get()) &&
      Trusted(countersigner.get(), carried, &*when, kTimeStamping, why);
  return TrustedTime{*when, trusted};
}

// Judges a certificate in three steps: build a chain as of the given time, or now if at is null;
// accept it by the system's base policy or, failing that, by a root from trust_; then require that
// the certificate allows the usage. On false, why holds the reason.
bool SignedDataChecker::Trusted(const CERT_CONTEXT* cert, HCERTSTORE carried,
                                const std::int64_t* at, const char* usage, std::string& why) const {
  // The collection lets the chain builder find issuers in both stores. Being in it makes no
  // certificate trusted; trust comes from the system's roots or from the anchor search below.
  const StorePtr all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!all || !CertAddStoreToCollection(all.get(), carried, 0, 0) ||
      (trustStore_ != nullptr && !CertAddStoreToCollection(all.get(), trustStore_, 0, 0))) {
    why = "the chain cannot be built";
    return false;
  }
  FILETIME when{};
  if (at != nullptr) when = FileTimeOf(*at);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, at != nullptr ? &when : nullptr, all.get(), &para, 0,
                               nullptr, &built) ||
      built == nullptr || built->cChain == 0 || built->rgpChain[0]->cElement == 0) {
    // ChainPtr takes over only after this check, so a chain that was built but is empty has to be
    // freed by hand.
    if (built != nullptr) CertFreeCertificateChain(built);
    why = "the chain cannot be built";
    return false;
  }
  const ChainPtr chain(built);
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the policy could be applied. The verdict itself is in
  // status.dwError, which is examined below.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policy, &status)) {
    why = "the chain cannot be judged";
    return false;
  }
  constexpr DWORD kNoTrustedRoot = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
  // What makes a chain up to a --trust root untrusted (the base policy's own errors).
  constexpr DWORD kFaults =
      CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
      CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_CYCLIC | CERT_TRUST_INVALID_EXTENSION |
      CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_BASIC_CONSTRAINTS |
      CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
  // Wine's policy passes a chain that stops short of any root: the chain's status says so.
  const bool noTrustedRoot = (chain->TrustStatus.dwErrorStatus & kNoTrustedRoot) != 0;
  // A chain that passes the policy and ends in a root the system trusts goes straight on to the
  // usage check.
  if (status.dwError != 0 || noTrustedRoot) {
    // A chain that ends where a root given with --trust is, or right below one: the
    // certificates up to there decide, as for a root the system trusts.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    // Walks up from the certificate itself, gathering faults, and stops at the first element that
    // is a given root or issued by one. If the second element is the first to be anchored, the
    // faults of elements one and two count and those above are ignored, since trust no longer
    // depends on them.
    DWORD faults = 0;
    bool anchored = false;
    for (DWORD i = 0; i < simple.cElement && !anchored; ++i) {
      faults |= simple.rgpElement[i]->TrustStatus.dwErrorStatus & kFaults;
      anchored = IssuedByTrusted(simple.rgpElement[i]->pCertContext, trust_);
    }
    // An untrusted root and an incomplete chain are the two errors a given root can make good. Any
    // other policy error stands even if the chain is anchored.
    const bool policyFault = status.dwError != 0 &&
                             status.dwError != static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) &&
                             status.dwError != static_cast<DWORD>(CERT_E_CHAINING);
    if (!anchored || faults != 0 || policyFault) {
      // The policy's own error is the most specific and goes first, then the missing anchor, and
      // last the faults gathered on the way up.
      why = policyFault ? ReasonOf(static_cast<LONG>(status.dwError))
            : !anchored ? "the chain does not reach a trusted root"
                        : ChainErrorText(faults);
      return false;
    }
  }
  // A certificate that names its uses must name this one.
  DWORD size = 0;
  // Only the extension inside the certificate is asked for, not usages attached as a property in a
  // store. A certificate without the extension makes this call fail or report nothing, and is
  // accepted for either usage.
  if (CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) &&
      size > 0) {
    // The usage list and the strings it points to share this buffer, so it must stay alive through
    // the search below.
    std::vector<unsigned char> buffer(size);
    auto* uses = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, uses, &size) ||
        std::none_of(
            uses->rgpszUsageIdentifier, uses->rgpszUsageIdentifier + uses->cUsageIdentifier,
            [usage](const char* id) { return id != nullptr && std::strcmp(id, usage) == 0; })) {
      // Compares pointers, not text, which works because the callers pass the constants
      // kCodeSigning and kTimeStamping themselves. The same OID from another string could get the
      // wrong wording, though not a wrong verdict.
      why = usage == kCodeSigning ? "the certificate is not valid for code signing"
                                  : "the certificate is not valid for timestamping";
      return false;
    }
  }
  return true;
}

}  // namespace quillon::detail
