// Authenticode on Linux with OpenSSL 3: every parse and every check is OpenSSL's; this file
// only finds the bytes (authenticode_layout.h) and says which structure is where.
//
// SpcIndirectDataContent, the content an Authenticode signature signs, is
//   SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
// and, unlike plain CMS, its signed bytes are that SEQUENCE's contents without its own tag
// and length. Timestamps sit in the signer's unsigned attributes: a PKCS #9
// countersignature, or an RFC 3161 token under Microsoft's OID; nested signatures likewise.
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

#include "authenticode_layout.h"
#include "posix_read.h"
#include "signature.h"
#include "unique_fd.h"

namespace quillon {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Freer<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Freer<X509_ALGOR, X509_ALGOR_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Freer<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Freer<TS_TST_INFO, TS_TST_INFO_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
void FreeTypes(STACK_OF(ASN1_TYPE) * s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
using TypesPtr = std::unique_ptr<STACK_OF(ASN1_TYPE), Freer<STACK_OF(ASN1_TYPE), FreeTypes>>;
void FreeSigners(STACK_OF(X509) * s) { sk_X509_free(s); }  // the certificates stay the PKCS #7's
using SignersPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeSigners>>;

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
constexpr std::size_t kMaxDepth = 4;  // nested signatures inside nested signatures

bool IsOid(const ASN1_OBJECT* object, const char* dotted) {
  char text[96];
  return object != nullptr && OBJ_obj2txt(text, sizeof text, object, 1) > 0 && std::strcmp(text, dotted) == 0;
}

// OpenSSL keeps its errors per thread; a failed check must not leave them to the next file.
struct ErrorsCleared {
  ~ErrorsCleared() { ERR_clear_error(); }
};

std::string NameText(const X509_NAME* name) {
  BioPtr mem(BIO_new(BIO_s_mem()));
  if (!mem || name == nullptr) return {};
  // RFC 2253 order (most specific first), ", " between parts, UTF-8 kept as it is.
  const unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
  X509_NAME_print_ex(mem.get(), name, 0, flags);
  char* data = nullptr;
  const long length = BIO_get_mem_data(mem.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::int64_t> TimeOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::vector<unsigned char> Digest(const EVP_MD* md, const unsigned char* data, std::size_t length) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data, length, out.data(), &size, md, nullptr) != 1) return {};
  out.resize(size);
  return out;
}

// The image's Authenticode digests, each computed once, on the first signature that asks.
class FileDigests {
 public:
  FileDigests(int fd, std::uint64_t size, const detail::AuthenticodeLayout& layout)
      : fd_(fd), ranges_(detail::DigestRanges(layout, size)) {}
  // Empty when the file could not be read.
  const std::vector<unsigned char>& Of(const EVP_MD* md) {
    const int type = EVP_MD_get_type(md);
    auto [it, added] = done_.try_emplace(type);
    if (added) it->second = Compute(md);
    return it->second;
  }

 private:
  std::vector<unsigned char> Compute(const EVP_MD* md) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
    std::vector<unsigned char> block(1 << 20);
    for (const auto& [begin, end] : ranges_) {
      for (std::uint64_t at = begin; at < end;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
        if (!detail::ReadExactly(fd_, at, block.data(), n)) return {};
        EVP_DigestUpdate(ctx.get(), block.data(), n);
        at += n;
      }
    }
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1) return {};
    out.resize(size);
    return out;
  }
  int fd_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
  std::map<int, std::vector<unsigned char>> done_;
};

std::string DigestName(const EVP_MD* md) {
  std::string name = OBJ_nid2sn(EVP_MD_get_type(md));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

class OpenSslVerifier final : public SignatureVerifier {
 public:
  explicit OpenSslVerifier(X509_STORE* store) : store_(store) {}
  ~OpenSslVerifier() override { X509_STORE_free(store_); }

  SignatureCheck Verify(std::intptr_t nativeFile, std::uint64_t size) const override {
    ErrorsCleared cleared;
    const int fd = static_cast<int>(nativeFile);
    SignatureCheck check;
    const auto readAt = [fd](std::uint64_t offset, void* out, std::size_t count) {
      return detail::ReadExactly(fd, offset, out, count);
    };
    const std::optional<detail::AuthenticodeLayout> layout = detail::ReadAuthenticodeLayout(size, readAt);
    if (!layout || layout->tableSize == 0) return check;
    const char* why = "the certificate table holds no signature";
    // Empty when it cannot be read: no entries then, and why says what was wrong.
    const std::string table = detail::ReadCertificateTable(*layout, size, readAt, why).value_or(std::string());
    const detail::CertificateEntries entries = detail::SplitCertificateTable(table);
    if (entries.signedData.empty()) {
      check.primary = {SignatureVerdict::Malformed, {}, {}, {}, {}, why};
      return check;
    }
    FileDigests digests(fd, size, *layout);
    std::vector<Signature> all;
    for (const std::string_view entry : entries.signedData) {
      if (all.size() >= detail::kMaxSignatures) break;
      VerifySignedData(entry, digests, all, 0);
    }
    if (entries.malformed)
      all.push_back({SignatureVerdict::Malformed, {}, {}, {}, {}, "a certificate table entry runs past the table"});
    check.primary = std::move(all.front());
    check.others.assign(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.end()));
    return check;
  }

 private:
  // Appends the signature in der, then those nested in it.
  void VerifySignedData(std::string_view der, FileDigests& digests, std::vector<Signature>& out,
                        std::size_t depth) const {
    const std::size_t index = out.size();
    out.emplace_back();
    const auto fail = [&](SignatureVerdict verdict, const char* reason) {
      out[index].verdict = verdict;
      out[index].reason = reason;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
      return fail(SignatureVerdict::Malformed, "not PKCS #7 signed data");
    const PKCS7* contents = p7->d.sign->contents;
    if (!IsOid(contents->type, kSpcIndirectData) || contents->d.other == nullptr ||
        contents->d.other->type != V_ASN1_SEQUENCE || contents->d.other->value.sequence == nullptr)
      return fail(SignatureVerdict::Malformed, "not an Authenticode signature");
    const ASN1_STRING* content = contents->d.other->value.sequence;

    // The image digest the signature claims, and its algorithm.
    const unsigned char* q = content->data;
    TypesPtr fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &q, content->length));
    if (!fields || sk_ASN1_TYPE_num(fields.get()) < 2 || sk_ASN1_TYPE_value(fields.get(), 1)->type != V_ASN1_SEQUENCE)
      return fail(SignatureVerdict::Malformed, "the signed content cannot be read");
    const ASN1_STRING* digestInfoDer = sk_ASN1_TYPE_value(fields.get(), 1)->value.sequence;
    q = digestInfoDer->data;
    TypesPtr digestInfo(d2i_ASN1_SEQUENCE_ANY(nullptr, &q, digestInfoDer->length));
    if (!digestInfo || sk_ASN1_TYPE_num(digestInfo.get()) != 2 ||
        sk_ASN1_TYPE_value(digestInfo.get(), 0)->type != V_ASN1_SEQUENCE ||
        sk_ASN1_TYPE_value(digestInfo.get(), 1)->type != V_ASN1_OCTET_STRING)
      return fail(SignatureVerdict::Malformed, "the signed digest cannot be read");
    const ASN1_STRING* algorithmDer = sk_ASN1_TYPE_value(digestInfo.get(), 0)->value.sequence;
    const ASN1_OCTET_STRING* claimed = sk_ASN1_TYPE_value(digestInfo.get(), 1)->value.octet_string;
    q = algorithmDer->data;
    AlgorPtr algorithm(d2i_X509_ALGOR(nullptr, &q, algorithmDer->length));
    const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
    if (md == nullptr) return fail(SignatureVerdict::Malformed, "an unknown digest algorithm");
    Signature& s = out[index];
    s.digest = DigestName(md);

    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    SignersPtr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
    if (signerInfo == nullptr || !signers || sk_X509_num(signers.get()) < 1)
      return fail(SignatureVerdict::Malformed, "no signer certificate");
    X509* signer = sk_X509_value(signers.get(), 0);
    s.signer = NameText(X509_get_subject_name(signer));
    s.issuer = NameText(X509_get_issuer_name(signer));

    // The signer's signature over the content: its bytes without the SEQUENCE's own header.
    const unsigned char* body = content->data;
    long bodyLength = 0;
    int tag = 0, cls = 0;
    if ((ASN1_get_object(&body, &bodyLength, &tag, &cls, content->length) & 0x80) != 0 || tag != V_ASN1_SEQUENCE)
      return fail(SignatureVerdict::Malformed, "the signed content cannot be read");
    // Behind a buffer filter: OpenSSL 3.0's PKCS7_verify copies a memory BIO into one of its
    // own and leaks that copy when the digest cannot be set up; any other BIO it uses as is.
    BioPtr signedBytes(BIO_new(BIO_f_buffer()));
    BIO* memory = BIO_new_mem_buf(body, static_cast<int>(bodyLength));
    if (signedBytes && memory != nullptr) BIO_push(signedBytes.get(), memory);
    else BIO_free(memory);
    const bool signatureOk = signedBytes && memory != nullptr && PKCS7_verify(p7.get(), nullptr, nullptr, signedBytes.get(), nullptr,
                                                         PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
    const std::optional<TrustedTime> time = Timestamp(p7.get(), signerInfo, s);

    if (!signatureOk) {
      fail(SignatureVerdict::BadSignature, "the signer's signature does not verify");
    } else {
      const std::vector<unsigned char>& actual = digests.Of(md);
      if (actual.empty()) {
        fail(SignatureVerdict::Malformed, "the file cannot be read");
      } else if (static_cast<std::size_t>(claimed->length) != actual.size() ||
                 std::memcmp(claimed->data, actual.data(), actual.size()) != 0) {
        fail(SignatureVerdict::BadDigest, "the file changed after it was signed");
      } else {
        std::string why;
        const bool trusted = Trusted(signer, p7->d.sign->cert, time && time->trusted ? &time->at : nullptr,
                                     XKU_CODE_SIGN, why);
        if (trusted) {
          s.verdict = SignatureVerdict::Valid;
        } else {
          s.verdict = SignatureVerdict::Untrusted;
          s.reason = why;
        }
      }
    }

    // Nested signatures, each checked as the first.
    if (depth >= kMaxDepth) return;
    ASN1_OBJECT* nestedOid = OBJ_txt2obj(kNestedSignature, 1);
    const int at = X509at_get_attr_by_OBJ(signerInfo->unauth_attr, nestedOid, -1);
    ASN1_OBJECT_free(nestedOid);
    if (at < 0) return;
    X509_ATTRIBUTE* nested = X509at_get_attr(signerInfo->unauth_attr, at);
    for (int i = 0; i < X509_ATTRIBUTE_count(nested) && out.size() < detail::kMaxSignatures; ++i) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(nested, i);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      const ASN1_STRING* inner = value->value.sequence;
      VerifySignedData(std::string_view(reinterpret_cast<const char*>(inner->data), static_cast<std::size_t>(inner->length)),
                       digests, out, depth + 1);
    }
  }

  struct TrustedTime {
    std::time_t at = 0;
    bool trusted = false;  // the timestamp's own chain reaches a trusted root
  };

  // The signing time from an RFC 3161 token or a PKCS #9 countersignature, when it is bound
  // to this signature (its imprint is the digest of the signer's signature value). Its time
  // counts for the chain only when the timestamp's own signature and chain verify.
  std::optional<TrustedTime> Timestamp(PKCS7* p7, PKCS7_SIGNER_INFO* signerInfo, Signature& s) const {
    if (signerInfo->enc_digest == nullptr) return std::nullopt;
    ASN1_OBJECT* tokenOid = OBJ_txt2obj(kRfc3161Timestamp, 1);
    const int tokenAt = X509at_get_attr_by_OBJ(signerInfo->unauth_attr, tokenOid, -1);
    ASN1_OBJECT_free(tokenOid);
    if (tokenAt >= 0) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(signerInfo->unauth_attr, tokenAt), 0);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
      const unsigned char* q = value->value.sequence->data;
      Pkcs7Ptr token(d2i_PKCS7(nullptr, &q, value->value.sequence->length));
      if (!token) return std::nullopt;
      TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
      if (!info) return std::nullopt;
      TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
      const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
      const ASN1_OCTET_STRING* claimed = TS_MSG_IMPRINT_get_msg(imprint);
      if (md == nullptr || claimed == nullptr) return std::nullopt;
      const auto expected = Digest(md, signerInfo->enc_digest->data, static_cast<std::size_t>(signerInfo->enc_digest->length));
      if (expected.size() != static_cast<std::size_t>(claimed->length) ||
          std::memcmp(expected.data(), claimed->data, expected.size()) != 0)
        return std::nullopt;
      const std::optional<std::int64_t> when = TimeOf(TS_TST_INFO_get_time(info.get()));
      if (!when) return std::nullopt;
      s.signedAt = when;
      // The authority's signature over the token, then its chain as it stood at that time
      // (OpenSSL's own token check would take today's).
      const std::time_t at = static_cast<std::time_t>(*when);
      if (!PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr) return TrustedTime{at, false};
      const bool signatureOk = PKCS7_verify(token.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1;
      SignersPtr authorities(PKCS7_get0_signers(token.get(), nullptr, 0));
      std::string why;
      const bool trusted = signatureOk && authorities && sk_X509_num(authorities.get()) > 0 &&
                           Trusted(sk_X509_value(authorities.get(), 0), token->d.sign->cert, &at, XKU_TIMESTAMP, why);
      return TrustedTime{at, trusted};
    }
    PKCS7_SIGNER_INFO* counter = nullptr;
    SignerInfoPtr counterOwned;
    if (ASN1_TYPE* value = PKCS7_get_attribute(signerInfo, NID_pkcs9_countersignature);
        value != nullptr && value->type == V_ASN1_SEQUENCE) {
      const unsigned char* q = value->value.sequence->data;
      counterOwned.reset(d2i_PKCS7_SIGNER_INFO(nullptr, &q, value->value.sequence->length));
      counter = counterOwned.get();
    }
    if (counter == nullptr || counter->digest_alg == nullptr) return std::nullopt;
    const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    const ASN1_TYPE* digestAttr = PKCS7_get_signed_attribute(counter, NID_pkcs9_messageDigest);
    const ASN1_TYPE* timeAttr = PKCS7_get_signed_attribute(counter, NID_pkcs9_signingTime);
    if (md == nullptr || digestAttr == nullptr || digestAttr->type != V_ASN1_OCTET_STRING || timeAttr == nullptr ||
        (timeAttr->type != V_ASN1_UTCTIME && timeAttr->type != V_ASN1_GENERALIZEDTIME))
      return std::nullopt;
    const auto expected = Digest(md, signerInfo->enc_digest->data, static_cast<std::size_t>(signerInfo->enc_digest->length));
    const ASN1_OCTET_STRING* claimed = digestAttr->value.octet_string;
    if (expected.size() != static_cast<std::size_t>(claimed->length) ||
        std::memcmp(expected.data(), claimed->data, expected.size()) != 0)
      return std::nullopt;
    const std::optional<std::int64_t> when = TimeOf(timeAttr->value.utctime);
    if (!when) return std::nullopt;
    s.signedAt = when;
    // The countersigner's own signature over its attributes, then its chain at that time.
    X509* countersigner = counter->issuer_and_serial == nullptr
                              ? nullptr
                              : X509_find_by_issuer_and_serial(p7->d.sign->cert, counter->issuer_and_serial->issuer,
                                                               counter->issuer_and_serial->serial);
    if (countersigner == nullptr) return TrustedTime{static_cast<std::time_t>(*when), false};
    unsigned char* attributes = nullptr;
    const int attributesLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &attributes,
                                               ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool signatureOk = attributesLength > 0 && ctx &&
                             EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(countersigner)) == 1 &&
                             EVP_DigestVerify(ctx.get(), counter->enc_digest->data,
                                              static_cast<std::size_t>(counter->enc_digest->length), attributes,
                                              static_cast<std::size_t>(attributesLength)) == 1;
    OPENSSL_free(attributes);
    std::string why;
    const std::time_t at = static_cast<std::time_t>(*when);
    return TrustedTime{at, signatureOk && Trusted(countersigner, p7->d.sign->cert, &at, XKU_TIMESTAMP, why)};
  }

  // Whether cert's chain, with the certificates the signature carries, reaches a trusted root
  // (at the given time, else now), and cert may be used for what is asked.
  bool Trusted(X509* cert, STACK_OF(X509) * carried, const std::time_t* at, std::uint32_t usage,
               std::string& why) const {
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store_, cert, carried) != 1) {
      why = "the chain cannot be built";
      return false;
    }
    if (at != nullptr) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), *at);
    if (X509_verify_cert(ctx.get()) != 1) {
      why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
      return false;
    }
    // A certificate that names its uses must name this one (as Windows requires).
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(cert) & usage) == 0) {
      why = usage == XKU_CODE_SIGN ? "the certificate is not valid for code signing"
                                   : "the certificate is not valid for timestamping";
      return false;
    }
    return true;
  }

  X509_STORE* store_;
};

// Every certificate in a PEM file (or the one in a DER file); none when it holds none.
std::vector<X509Ptr> ReadCertificates(const std::filesystem::path& file) {
  std::vector<X509Ptr> certs;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in && !in.eof()) return certs;
  BioPtr pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  while (pem) {
    X509* cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    certs.emplace_back(cert);
  }
  if (certs.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) certs.emplace_back(cert);
  }
  ERR_clear_error();
  return certs;
}

}  // namespace

std::unique_ptr<SignatureVerifier> SignatureVerifier::Create(const std::vector<std::filesystem::path>& trust,
                                                             std::string& error) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    error = "the system's certificate store cannot be read";
    return nullptr;
  }
  auto verifier = std::make_unique<OpenSslVerifier>(store);
  ERR_clear_error();  // a missing default file or folder is no error
  for (const std::filesystem::path& path : trust) {
    std::error_code ec;
    const std::vector<std::filesystem::path> files = detail::TrustFiles(path, ec);
    std::size_t added = 0;
    for (const auto& file : files) {
      for (X509Ptr& cert : ReadCertificates(file)) {
        X509_STORE_add_cert(store, cert.get());  // takes its own reference; a duplicate is no error
        ++added;
      }
    }
    ERR_clear_error();
    if (ec || added == 0) {
      error = "no certificate could be read from '" + path.string() + "'";
      return nullptr;
    }
  }
  return verifier;
}

SignatureCheck SignatureVerifier::VerifyFile(const std::filesystem::path& fileName) const {
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Verify(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace quillon
