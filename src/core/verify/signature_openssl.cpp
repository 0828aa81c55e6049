// Authenticode on Linux with OpenSSL 3: every parse and every check is OpenSSL's; this file
// only finds the bytes (authenticode_layout.h), says which structure is where, and leaves
// the names' text to the code Windows shares (signature_detail.h).
//
// SpcIndirectDataContent, the content an Authenticode signature signs, is
//   SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
// and, unlike plain CMS, its signed bytes are that SEQUENCE's contents without its own tag
// and length. Timestamps sit in the signer's unsigned attributes: a PKCS #9
// countersignature, or an RFC 3161 token under Microsoft's OID; nested signatures likewise.
// The token is read as CMS: Microsoft's authorities put an attribute certificate beside
// theirs, which CMS allows and OpenSSL's PKCS #7 reader refuses.
//
// Threads: the store is shared by every reader, so Create loads every root it will hold (no
// folder looked up on first need) and finishes what OpenSSL would otherwise fill in lazily
// on a certificate's first use (its cached extensions, key identifiers among them, and the
// store's sorted index) before any reader sees it; a check then only reads it. Every other
// object belongs to one call.
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <span>
#include <string_view>

#include "pe/byte_source.h"
#include "pkg/container.h"
#include "verify/authenticode_layout.h"
#include "verify/package_signature.h"
#include "verify/signature.h"
#include "verify/signature_detail.h"
#include "base/unique_fd.h"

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
using SignerInfoPtr =
    std::unique_ptr<PKCS7_SIGNER_INFO, Freer<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Freer<TS_TST_INFO, TS_TST_INFO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
void FreeTypes(STACK_OF(ASN1_TYPE) * s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
using TypesPtr = std::unique_ptr<STACK_OF(ASN1_TYPE), Freer<STACK_OF(ASN1_TYPE), FreeTypes>>;
void FreeSigners(STACK_OF(X509) * s) { sk_X509_free(s); }  // the certificates stay the PKCS #7's
using SignersPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeSigners>>;
void FreeCerts(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using CertsPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeCerts>>;

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
constexpr std::size_t kMaxDepth = 4;  // nested signatures inside nested signatures

bool IsOid(const ASN1_OBJECT* object, const char* dotted) {
  char text[96];
  return object != nullptr && OBJ_obj2txt(text, sizeof text, object, 1) > 0 &&
         std::strcmp(text, dotted) == 0;
}

// OpenSSL keeps its errors per thread; a failed check must not leave them to the next file.
struct ErrorsCleared {
  ~ErrorsCleared() { ERR_clear_error(); }
};

// Written from the DER by the code Windows uses too, so that both give the same text.
std::string NameText(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  if (name == nullptr || X509_NAME_get0_der(name, &der, &length) != 1) return {};
  return detail::DistinguishedNameText(
      std::string_view(reinterpret_cast<const char*>(der), length));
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

// What a signature's digest covers: its bytes in order, handed to a sink in blocks; false when
// they cannot be read. unchecked, when set, says why they are not digested at all (too many of
// them, a part this code does not read): the signatures are then judged no further.
using detail::DigestSink;
using detail::FeedRanges;
struct Covered {
  std::function<bool(const DigestSink&)> feed;
  // Bytes digested before what feed gives that depend on the algorithm (MsiDigitalSignatureEx's
  // pre-hash); empty when they cannot be made for it, which no signature's digest then matches.
  std::function<std::vector<unsigned char>(const EVP_MD*)> prefix;
  std::string unchecked;
  // Set when what is covered is not read at all, but the chain is still judged: a trusted one
  // is unchecked for this reason.
  std::string notCompared;
  std::string unreadable = "the file cannot be read";
};

// The digest of what covered feeds, in each of the algorithms given, in one pass; nothing when
// it cannot be read; an empty one for an algorithm covered's prefix cannot be made for.
std::vector<std::vector<unsigned char>> DigestCovered(const Covered& covered,
                                                      const std::vector<const EVP_MD*>& mds) {
  std::vector<MdCtxPtr> contexts;
  std::vector<bool> noPrefix(mds.size());
  for (std::size_t i = 0; i < mds.size(); ++i) {
    contexts.emplace_back(EVP_MD_CTX_new());
    if (!contexts.back() || EVP_DigestInit_ex(contexts.back().get(), mds[i], nullptr) != 1)
      return {};
    if (covered.prefix) {
      const std::vector<unsigned char> prefix = covered.prefix(mds[i]);
      noPrefix[i] = prefix.empty();
      EVP_DigestUpdate(contexts.back().get(), prefix.data(), prefix.size());
    }
  }
  const bool read = covered.feed([&contexts](const unsigned char* data, std::size_t n) {
    for (const MdCtxPtr& ctx : contexts) EVP_DigestUpdate(ctx.get(), data, n);
  });
  if (!read) return {};
  std::vector<std::vector<unsigned char>> out;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(contexts[i].get(), digest.data(), &size) != 1) return {};
    digest.resize(noPrefix[i] ? 0 : size);
    out.push_back(std::move(digest));
  }
  return out;
}

std::string DigestName(const EVP_MD* md) {
  std::string name = OBJ_nid2sn(EVP_MD_get_type(md));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

class OpenSslVerifier final : public SignatureVerifier {
 public:
  explicit OpenSslVerifier(X509_STORE* store) : store_(store) {}
  ~OpenSslVerifier() override { X509_STORE_free(store_); }

  SignatureCheck Verify(std::intptr_t nativeFile, std::uint64_t size) const override {
    return VerifySource(pe::FileSource(nativeFile, size));
  }

  SignatureCheck VerifySource(const pe::ByteSource& source) const override {
    ErrorsCleared cleared;
    const std::uint64_t size = source.Size();
    const auto readAt = [&source](std::uint64_t offset, void* out, std::size_t count) {
      return source.ReadAt(offset, out, count);
    };
    const std::optional<detail::AuthenticodeLayout> layout =
        detail::ReadAuthenticodeLayout(size, readAt);
    if (!layout || layout->tableSize == 0) return {};
    const char* why = "the certificate table holds no signature";
    // Empty when it cannot be read: no entries then, and why says what was wrong.
    const std::string table =
        detail::ReadCertificateTable(*layout, size, readAt, why).value_or(std::string());
    const detail::CertificateEntries entries = detail::SplitCertificateTable(table);
    if (entries.signedData.empty()) return detail::OneVerdict(SignatureVerdict::Malformed, why);
    Covered covered;
    if (detail::DigestedBytes(*layout, size) > detail::kMaxDigestedBytes)
      covered.unchecked =
          "the file is too large to digest (more than 4 GiB outside its certificate table)";
    covered.feed = [&source, ranges = detail::DigestRanges(*layout, size), stop = Stop()](
                       const DigestSink& sink) { return FeedRanges(source, ranges, sink, stop); };
    std::vector<Signature> all = CheckSignedData(entries.signedData, covered);
    if (entries.malformed)
      all.push_back({SignatureVerdict::Malformed,
                     {},
                     {},
                     {},
                     {},
                     "a certificate table entry runs past the table"});
    return Answer(detail::Gathered(std::move(all)));
  }

  SignatureCheck VerifyCabinet(const pe::ByteSource& source) const override {
    ErrorsCleared cleared;
    std::string why;
    const std::optional<detail::CabinetSignature> found = detail::FindCabinetSignature(source, why);
    if (!found)
      return why.empty() ? SignatureCheck{} : detail::OneVerdict(SignatureVerdict::Malformed, why);
    if (found->size > detail::kMaxCertificateTable)
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature is larger than 16 MB");
    std::string der(found->size, '\0');
    if (!source.ReadAt(found->offset, der.data(), der.size()))
      return detail::OneVerdict(SignatureVerdict::Malformed, "the cabinet cannot be read");
    Covered covered;
    covered.feed = [&source, &found, stop = Stop()](const DigestSink& sink) {
      return FeedRanges(source, found->digestRanges, sink, stop);
    };
    return Answer(detail::Gathered(CheckSignedData({der}, covered)));
  }

  SignatureCheck VerifyCompoundFile(const pkg::CompoundFile& file) const override {
    ErrorsCleared cleared;
    std::string why;
    const std::optional<detail::CompoundSignature> found = detail::FindCompoundSignature(file, why);
    if (!found)
      return why.empty() ? SignatureCheck{} : detail::OneVerdict(SignatureVerdict::Malformed, why);
    std::vector<unsigned char> der;
    std::u16string error;
    if (!file.ReadStream(found->signature, der, detail::kMaxCertificateTable, error))
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature stream cannot be read");
    detail::CompoundCoverage coverage = detail::CompoundCoverageOf(file, *found);
    Covered covered;
    covered.unchecked = std::move(coverage.unchecked);
    if (coverage.prehashed) {
      // The signature signs the pre-hash in its own algorithm; a stream of another length
      // was made for another one (osslsigncode refuses it likewise).
      covered.prefix = [metadata = std::move(*coverage.prehashed),
                        stored = coverage.prehashSize](const EVP_MD* md) {
        if (stored != static_cast<std::uint64_t>(EVP_MD_get_size(md)))
          return std::vector<unsigned char>();
        return Digest(md, metadata.data(), metadata.size());
      };
    }
    covered.feed = [&file, &found, stop = Stop()](const DigestSink& sink) {
      return detail::FeedCompoundContent(file, *found, sink, stop);
    };
    covered.unreadable = std::move(coverage.unreadable);
    return Answer(detail::Gathered(CheckSignedData(
        {std::string_view(reinterpret_cast<const char*>(der.data()), der.size())}, covered)));
  }

  SignatureCheck VerifySignatureEntry(SignatureEntryKind kind,
                                      std::span<const unsigned char> bytes) const override {
    ErrorsCleared cleared;
    std::string_view der(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (der.size() > detail::kMaxCertificateTable)
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature is larger than 16 MB");
    if (kind == SignatureEntryKind::NuGet) return detail::Gathered({VerifyNuGet(der)});
    if (der.substr(0, 4) != "PKCX")
      return detail::OneVerdict(SignatureVerdict::Malformed, "not an APPX signature (no PKCX)");
    der.remove_prefix(4);
    Covered covered;
    covered.notCompared = kNotCompared;
    return detail::Gathered(CheckSignedData({der}, covered));
  }

 private:
  static constexpr const char* kNotCompared =
      "the signer and its chain verify; the package's files are not compared with what it "
      "signs";

  // A NuGet package's signature: CMS SignedData of id-data whose content names the package's
  // hash ("Version:1", then "<OID>-Hash:<base64>"), with an RFC 3161 token under the signer's
  // unsigned attributes where it was timestamped.
  Signature VerifyNuGet(std::string_view der) const {
    Signature s;
    const auto fail = [&s](SignatureVerdict verdict, const char* reason) {
      s.verdict = verdict;
      s.reason = reason;
      return s;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
      return fail(SignatureVerdict::Malformed, "not PKCS #7 signed data");
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data || content == nullptr ||
        *content == nullptr)
      return fail(SignatureVerdict::Malformed, "not a NuGet signature");
    // The algorithm of the package's hash, from the content's "<OID>-Hash:" line.
    const std::string_view text(reinterpret_cast<const char*>((*content)->data),
                                static_cast<std::size_t>((*content)->length));
    if (const std::size_t hash = text.find("-Hash:"); hash != std::string_view::npos) {
      const std::size_t line = text.rfind('\n', hash);
      const std::string oid(text.substr(line == std::string_view::npos ? 0 : line + 1,
                                        hash - (line == std::string_view::npos ? 0 : line + 1)));
      ASN1_OBJECT* object = oid.size() < 64 ? OBJ_txt2obj(oid.c_str(), 1) : nullptr;
      if (const EVP_MD* md = object != nullptr ? EVP_get_digestbyobj(object) : nullptr)
        s.digest = DigestName(md);
      ASN1_OBJECT_free(object);
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* info =
        sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
    CertsPtr certs(CMS_get1_certs(cms.get()));
    X509* signer = nullptr;
    for (int i = 0; info != nullptr && certs && i < sk_X509_num(certs.get()); ++i)
      if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certs.get(), i)) == 0) {
        signer = sk_X509_value(certs.get(), i);
        break;
      }
    if (signer == nullptr) return fail(SignatureVerdict::Malformed, "no signer certificate");
    s.signer = NameText(X509_get_subject_name(signer));
    s.issuer = NameText(X509_get_issuer_name(signer));
    const bool signatureOk = CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                                        CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    std::optional<TrustedTime> time;
    const int tokenAt = CMS_unsigned_get_attr_by_NID(info, NID_id_smime_aa_timeStampToken, -1);
    if (tokenAt >= 0)
      time = TokenTime(X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(info, tokenAt), 0),
                       CMS_SignerInfo_get0_signature(info), s);
    if (!s.signedAt) {
      const int at = CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1);
      const ASN1_TYPE* value =
          at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(info, at), 0) : nullptr;
      if (value != nullptr &&
          (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
        s.signedAt = TimeOf(value->value.utctime);
    }
    if (!signatureOk)
      return fail(SignatureVerdict::BadSignature, "the signer's signature does not verify");
    std::string why;
    if (!Trusted(signer, certs.get(), time && time->trusted ? &time->at : nullptr, XKU_CODE_SIGN,
                 why)) {
      s.verdict = SignatureVerdict::Untrusted;
      s.reason = why;
      return s;
    }
    return fail(SignatureVerdict::Unchecked, kNotCompared);
  }

  struct TrustedTime {
    std::time_t at = 0;
    bool trusted = false;  // the timestamp's own chain reaches a trusted root
  };

  // A signature whose signer's signature verifies: its verdict waits for the file's digest.
  struct Pending {
    std::size_t index = 0;  // in the signatures found
    Pkcs7Ptr p7;            // owns what the pointers below point to
    const EVP_MD* md = nullptr;
    std::vector<unsigned char> claimed;  // the image digest the signature names
    X509* signer = nullptr;
    std::optional<TrustedTime> time;
  };

  // Every signature in the PKCS #7 SignedData given (and those nested in them), judged against
  // the digest of what covered feeds.
  std::vector<Signature> CheckSignedData(const std::vector<std::string_view>& signedData,
                                         const Covered& covered) const {
    std::vector<Signature> all;
    std::vector<Pending> pending;
    for (const std::string_view entry : signedData) {
      if (all.size() >= detail::kMaxSignatures) break;
      VerifySignedData(entry, all, pending, 0);
    }
    Complete(covered, all, pending);
    return all;
  }

  // Digests what is covered once for every algorithm the pending signatures name, then judges
  // them.
  void Complete(const Covered& covered, std::vector<Signature>& all,
                const std::vector<Pending>& pending) const {
    if (pending.empty()) return;
    if (!covered.notCompared.empty()) {
      for (const Pending& p : pending) {
        Signature& s = all[p.index];
        std::string why;
        const bool trusted =
            Trusted(p.signer, p.p7->d.sign->cert, p.time && p.time->trusted ? &p.time->at : nullptr,
                    XKU_CODE_SIGN, why);
        s.verdict = trusted ? SignatureVerdict::Unchecked : SignatureVerdict::Untrusted;
        s.reason = trusted ? covered.notCompared : why;
      }
      return;
    }
    if (!covered.unchecked.empty()) {
      for (const Pending& p : pending) {
        all[p.index].verdict = SignatureVerdict::Unchecked;
        all[p.index].reason = covered.unchecked;
      }
      return;
    }
    std::vector<const EVP_MD*> mds;
    const auto find = [&mds](const EVP_MD* wanted) {
      return std::find_if(mds.begin(), mds.end(), [&](const EVP_MD* md) {
        return EVP_MD_get_type(md) == EVP_MD_get_type(wanted);
      });
    };
    for (const Pending& p : pending)
      if (find(p.md) == mds.end()) mds.push_back(p.md);
    const std::vector<std::vector<unsigned char>> digests = DigestCovered(covered, mds);
    for (const Pending& p : pending) {
      Signature& s = all[p.index];
      if (digests.empty()) {
        s.verdict = SignatureVerdict::Malformed;
        s.reason = covered.unreadable;
        continue;
      }
      const std::vector<unsigned char>& actual =
          digests[static_cast<std::size_t>(find(p.md) - mds.begin())];
      if (actual.empty() || p.claimed != actual) {
        s.verdict = SignatureVerdict::BadDigest;
        s.reason = "the file changed after it was signed";
        continue;
      }
      std::string why;
      if (Trusted(p.signer, p.p7->d.sign->cert, p.time && p.time->trusted ? &p.time->at : nullptr,
                  XKU_CODE_SIGN, why)) {
        s.verdict = SignatureVerdict::Valid;
      } else {
        s.verdict = SignatureVerdict::Untrusted;
        s.reason = why;
      }
    }
  }

  // Appends the signature in der, then those nested in it; one whose verdict needs the file's
  // digest goes to pending as well.
  void VerifySignedData(std::string_view der, std::vector<Signature>& out,
                        std::vector<Pending>& pending, std::size_t depth) const {
    const std::size_t index = out.size();
    out.emplace_back();
    const auto fail = [&](SignatureVerdict verdict, const char* reason) {
      out[index].verdict = verdict;
      out[index].reason = reason;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
        p7->d.sign->contents == nullptr)
      return fail(SignatureVerdict::Malformed, "not PKCS #7 signed data");
    const PKCS7* contents = p7->d.sign->contents;
    if (!IsOid(contents->type, kSpcIndirectData) || contents->d.other == nullptr ||
        contents->d.other->type != V_ASN1_SEQUENCE || contents->d.other->value.sequence == nullptr)
      return fail(SignatureVerdict::Malformed, "not an Authenticode signature");
    const ASN1_STRING* content = contents->d.other->value.sequence;

    // The image digest the signature claims, and its algorithm.
    const unsigned char* q = content->data;
    TypesPtr fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &q, content->length));
    if (!fields || sk_ASN1_TYPE_num(fields.get()) < 2 ||
        sk_ASN1_TYPE_value(fields.get(), 1)->type != V_ASN1_SEQUENCE)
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
    if ((ASN1_get_object(&body, &bodyLength, &tag, &cls, content->length) & 0x80) != 0 ||
        tag != V_ASN1_SEQUENCE)
      return fail(SignatureVerdict::Malformed, "the signed content cannot be read");
    // Behind a buffer filter: OpenSSL 3.0's PKCS7_verify copies a memory BIO into one of its
    // own and leaks that copy when the digest cannot be set up; any other BIO it uses as is.
    BioPtr signedBytes(BIO_new(BIO_f_buffer()));
    BIO* memory = BIO_new_mem_buf(body, static_cast<int>(bodyLength));
    if (signedBytes && memory != nullptr)
      BIO_push(signedBytes.get(), memory);
    else
      BIO_free(memory);
    const bool signatureOk = signedBytes && memory != nullptr &&
                             PKCS7_verify(p7.get(), nullptr, nullptr, signedBytes.get(), nullptr,
                                          PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
    const std::optional<TrustedTime> time = Timestamp(p7.get(), signerInfo, s);

    if (!signatureOk)
      fail(SignatureVerdict::BadSignature, "the signer's signature does not verify");

    // Nested signatures, each checked as the first.
    ASN1_OBJECT* nestedOid = depth < kMaxDepth ? OBJ_txt2obj(kNestedSignature, 1) : nullptr;
    const int at =
        nestedOid != nullptr ? X509at_get_attr_by_OBJ(signerInfo->unauth_attr, nestedOid, -1) : -1;
    ASN1_OBJECT_free(nestedOid);
    X509_ATTRIBUTE* nested = at >= 0 ? X509at_get_attr(signerInfo->unauth_attr, at) : nullptr;
    for (int i = 0; nested != nullptr && i < X509_ATTRIBUTE_count(nested) &&
                    out.size() < detail::kMaxSignatures;
         ++i) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(nested, i);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      const ASN1_STRING* inner = value->value.sequence;
      VerifySignedData(std::string_view(reinterpret_cast<const char*>(inner->data),
                                        static_cast<std::size_t>(inner->length)),
                       out, pending, depth + 1);
    }
    if (signatureOk)
      pending.push_back({index, std::move(p7), md,
                         std::vector<unsigned char>(claimed->data, claimed->data + claimed->length),
                         signer, time});
  }

  // The time of an RFC 3161 token (an attribute's value), when it is bound to the signature
  // value given (its imprint is that value's digest); trusted when the token's own signature
  // and chain verify.
  std::optional<TrustedTime> TokenTime(const ASN1_TYPE* value,
                                       const ASN1_OCTET_STRING* signatureValue,
                                       Signature& s) const {
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || signatureValue == nullptr)
      return std::nullopt;
    const unsigned char* q = value->value.sequence->data;
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &q, value->value.sequence->length));
    if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
      return std::nullopt;
    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    if (content == nullptr || *content == nullptr) return std::nullopt;
    const unsigned char* t = (*content)->data;
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &t, (*content)->length));
    if (!info) return std::nullopt;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    const ASN1_OCTET_STRING* claimed = TS_MSG_IMPRINT_get_msg(imprint);
    if (md == nullptr || claimed == nullptr) return std::nullopt;
    const auto expected =
        Digest(md, signatureValue->data, static_cast<std::size_t>(signatureValue->length));
    if (expected.size() != static_cast<std::size_t>(claimed->length) ||
        std::memcmp(expected.data(), claimed->data, expected.size()) != 0)
      return std::nullopt;
    const std::optional<std::int64_t> when = TimeOf(TS_TST_INFO_get_time(info.get()));
    if (!when) return std::nullopt;
    s.signedAt = when;
    // The authority's signature over the token, then its chain as it stood at that time
    // (OpenSSL's own token check would take today's).
    const std::time_t at = static_cast<std::time_t>(*when);
    const bool signatureOk = CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr,
                                        CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    // Set by CMS_verify: the authority's certificate found among those the token carries.
    SignersPtr authorities(signatureOk ? CMS_get0_signers(token.get()) : nullptr);
    CertsPtr carried(CMS_get1_certs(token.get()));
    std::string why;
    const bool trusted =
        authorities && sk_X509_num(authorities.get()) > 0 &&
        Trusted(sk_X509_value(authorities.get(), 0), carried.get(), &at, XKU_TIMESTAMP, why);
    return TrustedTime{at, trusted};
  }

  // The signing time from an RFC 3161 token or a PKCS #9 countersignature, when it is bound
  // to this signature (its imprint is the digest of the signer's signature value). Its time
  // counts for the chain only when the timestamp's own signature and chain verify.
  std::optional<TrustedTime> Timestamp(PKCS7* p7, PKCS7_SIGNER_INFO* signerInfo,
                                       Signature& s) const {
    if (signerInfo->enc_digest == nullptr) return std::nullopt;
    ASN1_OBJECT* tokenOid = OBJ_txt2obj(kRfc3161Timestamp, 1);
    const int tokenAt = X509at_get_attr_by_OBJ(signerInfo->unauth_attr, tokenOid, -1);
    ASN1_OBJECT_free(tokenOid);
    if (tokenAt >= 0)
      return TokenTime(
          X509_ATTRIBUTE_get0_type(X509at_get_attr(signerInfo->unauth_attr, tokenAt), 0),
          signerInfo->enc_digest, s);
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
    if (md == nullptr || digestAttr == nullptr || digestAttr->type != V_ASN1_OCTET_STRING ||
        timeAttr == nullptr ||
        (timeAttr->type != V_ASN1_UTCTIME && timeAttr->type != V_ASN1_GENERALIZEDTIME))
      return std::nullopt;
    const auto expected = Digest(md, signerInfo->enc_digest->data,
                                 static_cast<std::size_t>(signerInfo->enc_digest->length));
    const ASN1_OCTET_STRING* claimed = digestAttr->value.octet_string;
    if (expected.size() != static_cast<std::size_t>(claimed->length) ||
        std::memcmp(expected.data(), claimed->data, expected.size()) != 0)
      return std::nullopt;
    const std::optional<std::int64_t> when = TimeOf(timeAttr->value.utctime);
    if (!when) return std::nullopt;
    s.signedAt = when;
    // The countersigner's own signature over its attributes, then its chain at that time.
    X509* countersigner =
        counter->issuer_and_serial == nullptr
            ? nullptr
            : X509_find_by_issuer_and_serial(p7->d.sign->cert, counter->issuer_and_serial->issuer,
                                             counter->issuer_and_serial->serial);
    if (countersigner == nullptr) return TrustedTime{static_cast<std::time_t>(*when), false};
    unsigned char* attributes = nullptr;
    const int attributesLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr),
                                               &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool signatureOk =
        attributesLength > 0 && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(countersigner)) ==
            1 &&
        EVP_DigestVerify(ctx.get(), counter->enc_digest->data,
                         static_cast<std::size_t>(counter->enc_digest->length), attributes,
                         static_cast<std::size_t>(attributesLength)) == 1;
    OPENSSL_free(attributes);
    std::string why;
    const std::time_t at = static_cast<std::time_t>(*when);
    return TrustedTime{
        at, signatureOk && Trusted(countersigner, p7->d.sign->cert, &at, XKU_TIMESTAMP, why)};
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
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(cert) & usage) == 0) {
      why = usage == XKU_CODE_SIGN ? "the certificate is not valid for code signing"
                                   : "the certificate is not valid for timestamping";
      return false;
    }
    return true;
  }

  X509_STORE* store_;
};

// The bytes of a file of certificates: a regular file of at most kMaxTrustFile bytes, checked on
// the open descriptor (opened without blocking, so a FIFO cannot hang it); nothing, with why,
// otherwise.
std::optional<std::string> ReadTrustFile(const std::filesystem::path& file, std::string& error) {
  const std::string name = "'" + file.string() + "'";
  detail::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    error = name + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = name + " is not a regular file";
    return std::nullopt;
  }
  const std::string tooLarge = name + " is larger than 16 MB";
  if (static_cast<std::uint64_t>(st.st_size) > detail::kMaxTrustFile) {
    error = tooLarge;
    return std::nullopt;
  }
  // Read to the end, but never past the cap: the file may grow while it is read.
  std::string bytes(static_cast<std::size_t>(detail::kMaxTrustFile) + 1, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + " cannot be read: " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > detail::kMaxTrustFile) {
    error = tooLarge;
    return std::nullopt;
  }
  bytes.resize(have);
  return bytes;
}

// Every certificate in a PEM file (or the one in a DER file); none when it holds none.
std::vector<X509Ptr> ParseCertificates(const std::string& bytes) {
  std::vector<X509Ptr> certs;
  BioPtr pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  while (pem) {
    X509* cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    certs.emplace_back(cert);
  }
  if (certs.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size())))
      certs.emplace_back(cert);
  }
  ERR_clear_error();
  return certs;
}

// The system's roots, all loaded now rather than looked up in its folder on first need: the
// bundle (SSL_CERT_FILE, else OpenSSL's default file), or when there is none, every file of
// the folder (SSL_CERT_DIR, else OpenSSL's default folder).
void AddSystemRoots(X509_STORE* store) {
  const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
  const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
  const std::filesystem::path bundle = fileEnv != nullptr ? fileEnv : X509_get_default_cert_file();
  std::vector<std::filesystem::path> files{bundle};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(bundle, ec)) {
    files.clear();
    const std::string dirs = dirEnv != nullptr ? dirEnv : X509_get_default_cert_dir();
    for (std::size_t at = 0; at <= dirs.size();) {  // a list, as OpenSSL takes it
      const std::size_t stop = std::min(dirs.find(':', at), dirs.size());
      for (const auto& file : detail::TrustFiles(dirs.substr(at, stop - at), ec))
        files.push_back(file);
      at = stop + 1;
    }
  }
  for (const auto& file : files) {
    std::string ignored;
    if (const std::optional<std::string> bytes = ReadTrustFile(file, ignored))
      for (X509Ptr& cert : ParseCertificates(*bytes)) X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();  // a duplicate is no error
}

// What OpenSSL would otherwise fill in on a certificate's first use, by whichever reader uses it
// first: each certificate's cached extensions (its key identifiers among them) and the sorted
// index of the store's objects. Done once, before the store is shared.
void Prepare(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
      X509_check_purpose(cert, -1, 0);
  sk_X509_OBJECT_sort(objects);
}

}  // namespace

std::unique_ptr<SignatureVerifier> SignatureVerifier::Create(
    const std::vector<std::filesystem::path>& trust, std::string& error) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    error = "the system's certificate store cannot be read";
    return nullptr;
  }
  auto verifier = std::make_unique<OpenSslVerifier>(store);
  AddSystemRoots(store);
  for (const std::filesystem::path& path : trust) {
    std::error_code ec;
    const std::vector<std::filesystem::path> files = detail::TrustFiles(path, ec);
    std::size_t added = 0;
    for (const auto& file : files) {
      const std::optional<std::string> bytes = ReadTrustFile(file, error);
      if (!bytes) return nullptr;
      for (X509Ptr& cert : ParseCertificates(*bytes)) {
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
  Prepare(store);
  return verifier;
}

SignatureCheck SignatureVerifier::VerifyFile(const std::filesystem::path& fileName) const {
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Verify(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace quillon
