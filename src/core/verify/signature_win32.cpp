// Authenticode on Windows. A file's signature: WinVerifyTrust with the system's policy decides;
// the certificate table's layout (authenticode_layout.h) only tells a file without a table from
// one whose table cannot be read. A file without a table may be signed in one of the system's
// catalogs (Windows' own files are), so the catalogs are asked before it is called unsigned.
// An image in memory and a package's own signature (cabinet, MSI): the digest is made here over
// what the format covers and the PKCS #7 judged with CryptoAPI (signed_data_win32.h), as
// WinVerifyTrust takes no image in memory under Wine and checks no package's digest there.
// wintrust.dll, crypt32.dll and bcrypt.dll are part of every Windows; the catalog calls of
// Windows 8 and later are looked up at run time.
#include <windows.h>
// After windows.h:
#include <mscat.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/win32_support.h"
#include "pkg/container.h"
#include "scan/file_facts_win32.h"
#include "text/text.h"
#include "verify/authenticode_layout.h"
#include "verify/package_signature.h"
#include "verify/signature.h"
#include "verify/signature_detail.h"
#include "verify/signed_data_win32.h"

namespace quillon {
namespace {

using detail::CertPtr;
using detail::DigestName;
using detail::NameText;
using detail::ReasonOf;
struct MessageCloser {
  void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

std::int64_t UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

SignatureVerdict VerdictOf(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS:
      return SignatureVerdict::Valid;
    case TRUST_E_BAD_DIGEST:
      return SignatureVerdict::BadDigest;
    case static_cast<HRESULT>(NTE_BAD_SIGNATURE):
    case CRYPT_E_HASH_VALUE:
    case TRUST_E_CERT_SIGNATURE:
      return SignatureVerdict::BadSignature;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case CERT_E_REVOKED:
    case CERT_E_WRONG_USAGE:
    case TRUST_E_EXPLICIT_DISTRUST:
    case TRUST_E_BASIC_CONSTRAINTS:
    case CERT_E_CRITICAL:
    case CERT_E_PURPOSE:
      return SignatureVerdict::Untrusted;
    default:
      return SignatureVerdict::Malformed;
  }
}

class WinTrustVerifier final : public SignatureVerifier {
 public:
  explicit WinTrustVerifier(std::vector<CertPtr> trust)
      : trust_(std::move(trust)), checker_(trust_) {}

  SignatureCheck Verify(std::intptr_t nativeFile, std::uint64_t size) const override {
    const auto file = reinterpret_cast<HANDLE>(nativeFile);
    SignatureCheck check;
    const auto readAt = [file](std::uint64_t offset, void* out, std::size_t count) {
      return detail::ReadAtOffset(file, offset, out, count);
    };
    const std::optional<detail::AuthenticodeLayout> layout =
        detail::ReadAuthenticodeLayout(size, readAt);
    if (!layout) return check;
    // WinVerifyTrust (and a catalog's hash) would read all of it: not past the cap. Without a
    // table the file may still be signed in a catalog, so it is unchecked rather than none.
    if (detail::DigestedBytes(*layout, size) > detail::kMaxDigestedBytes) {
      check.primary.verdict = SignatureVerdict::Unchecked;
      check.primary.reason =
          layout->tableSize == 0
              ? "the file is too large to digest (more than 4 GiB) for the system's catalogs"
              : "the file is too large to digest (more than 4 GiB outside its certificate table)";
      return check;
    }
    if (layout->tableSize == 0) {
      check.primary = FromCatalog(file);
      return check;
    }
    const char* why = "the certificate table holds no signature";
    // Empty when it cannot be read: no entries then, and why says what was wrong.
    const std::string table =
        detail::ReadCertificateTable(*layout, size, readAt, why).value_or(std::string());
    if (detail::SplitCertificateTable(table).signedData.empty()) {
      check.primary = {SignatureVerdict::Malformed, {}, {}, {}, {}, why};
      return check;
    }
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    const std::wstring path = PathOf(file);
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data = TrustData(WTD_CHOICE_FILE);
    data.pFile = &info;
    return {Judge(data), {}};
  }

  // WinVerifyTrust takes an image in memory only as one whole block (WTD_CHOICE_BLOB), which a
  // source need not be, and Wine takes none: the digest is made here, read through the source
  // in blocks, as Linux does.
  SignatureCheck VerifySource(const pe::ByteSource& source) const override {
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
    detail::CoveredBytes covered;
    if (detail::DigestedBytes(*layout, size) > detail::kMaxDigestedBytes)
      covered.unchecked =
          "the file is too large to digest (more than 4 GiB outside its certificate table)";
    covered.feed = [&source, ranges = detail::DigestRanges(*layout, size),
                    stop = Stop()](const detail::DigestSink& sink) {
      return detail::FeedRanges(source, ranges, sink, stop);
    };
    std::vector<Signature> all = checker_.Check(entries.signedData, covered);
    if (entries.malformed)
      all.push_back({SignatureVerdict::Malformed,
                     {},
                     {},
                     {},
                     {},
                     "a certificate table entry runs past the table"});
    return Answer(detail::Gathered(std::move(all)));
  }

  // Wine's WinVerifyTrust checks the digest of PE images only (it calls a changed cabinet or
  // MSI valid) and takes no package in memory: the digest the format defines is made here.
  SignatureCheck VerifyCabinet(const pe::ByteSource& source) const override {
    std::string why;
    const std::optional<detail::CabinetSignature> found = detail::FindCabinetSignature(source, why);
    if (!found)
      return why.empty() ? SignatureCheck{} : detail::OneVerdict(SignatureVerdict::Malformed, why);
    if (found->size > detail::kMaxCertificateTable)
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature is larger than 16 MB");
    std::string der(found->size, '\0');
    if (!source.ReadAt(found->offset, der.data(), der.size()))
      return detail::OneVerdict(SignatureVerdict::Malformed, "the cabinet cannot be read");
    detail::CoveredBytes covered;
    covered.feed = [&source, &found, stop = Stop()](const detail::DigestSink& sink) {
      return detail::FeedRanges(source, found->digestRanges, sink, stop);
    };
    return Answer(detail::Gathered(checker_.Check({der}, covered)));
  }

  SignatureCheck VerifyCompoundFile(const pkg::CompoundFile& file) const override {
    std::string why;
    const std::optional<detail::CompoundSignature> found = detail::FindCompoundSignature(file, why);
    if (!found)
      return why.empty() ? SignatureCheck{} : detail::OneVerdict(SignatureVerdict::Malformed, why);
    std::vector<unsigned char> der;
    std::u16string error;
    if (!file.ReadStream(found->signature, der, detail::kMaxCertificateTable, error))
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature stream cannot be read");
    detail::CompoundCoverage coverage = detail::CompoundCoverageOf(file, *found);
    detail::CoveredBytes covered;
    covered.unchecked = std::move(coverage.unchecked);
    covered.prehashed = std::move(coverage.prehashed);
    covered.prehashSize = coverage.prehashSize;
    covered.feed = [&file, &found, stop = Stop()](const detail::DigestSink& sink) {
      return detail::FeedCompoundContent(file, *found, sink, stop);
    };
    covered.unreadable = std::move(coverage.unreadable);
    return Answer(detail::Gathered(checker_.Check(
        {std::string_view(reinterpret_cast<const char*>(der.data()), der.size())}, covered)));
  }

  // WinVerifyTrust has no subject for these entries; the signer is read from the PKCS #7.
  SignatureCheck VerifySignatureEntry(SignatureEntryKind kind,
                                      std::span<const unsigned char> bytes) const override {
    std::span<const unsigned char> der = bytes;
    if (kind == SignatureEntryKind::Appx) {
      if (der.size() < 4 || std::memcmp(der.data(), "PKCX", 4) != 0)
        return detail::OneVerdict(SignatureVerdict::Malformed, "not an APPX signature (no PKCX)");
      der = der.subspan(4);
    }
    if (der.size() > detail::kMaxCertificateTable)
      return detail::OneVerdict(SignatureVerdict::Malformed, "the signature is larger than 16 MB");
    SignatureCheck check = detail::OneVerdict(
        SignatureVerdict::Unchecked, "a package's signature entry is not checked on Windows");
    const std::unique_ptr<void, MessageCloser> message(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!message ||
        !CryptMsgUpdate(message.get(), der.data(), static_cast<DWORD>(der.size()), TRUE))
      return detail::OneVerdict(SignatureVerdict::Malformed, "not PKCS #7 signed data");
    DWORD size = 0;
    if (CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
      std::vector<unsigned char> buffer(size);
      auto* info = reinterpret_cast<CERT_INFO*>(buffer.data());
      const std::unique_ptr<void, StoreCloser> store(CertOpenStore(
          CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message.get()));
      const CERT_CONTEXT* signer =
          CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info, &size) && store
              ? CertGetSubjectCertificateFromStore(store.get(),
                                                   X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info)
              : nullptr;
      if (signer != nullptr) {
        check.primary.signer = NameText(signer->pCertInfo->Subject);
        check.primary.issuer = NameText(signer->pCertInfo->Issuer);
        CertFreeCertificateContext(signer);
      }
    }
    return check;
  }

 private:
  // What both kinds of check ask: no window, no revocation (no network), state kept for Judge.
  static WINTRUST_DATA TrustData(DWORD choice) {
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = choice;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    return data;
  }

  static std::wstring PathOf(HANDLE file) {
    std::wstring path(1024, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
      path.resize(length + 1);
      length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED);
    }
    path.resize(length < path.size() ? length : 0);
    return path;
  }

  // Runs WinVerifyTrust on what data names and reads the signer from its state.
  Signature Judge(WINTRUST_DATA& data) const {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    Signature s;
    s.verdict = VerdictOf(status);
    if (s.verdict != SignatureVerdict::Valid) s.reason = ReasonOf(status);
    const CRYPT_PROVIDER_DATA* provider =
        data.hWVTStateData != nullptr ? WTHelperProvDataFromStateData(data.hWVTStateData) : nullptr;
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr
                                      ? WTHelperGetProvSignerFromChain(
                                            const_cast<CRYPT_PROVIDER_DATA*>(provider), 0, FALSE, 0)
                                      : nullptr;
    if (provider != nullptr && provider->pPDSip != nullptr &&
        provider->pPDSip->psIndirectData != nullptr)
      s.digest = DigestName(provider->pPDSip->psIndirectData->DigestAlgorithm.pszObjId);
    if (signer != nullptr) {
      if (s.digest.empty() && signer->psSigner != nullptr)
        s.digest = DigestName(signer->psSigner->HashAlgorithm.pszObjId);
      if (const CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
          leaf != nullptr && leaf->pCert != nullptr) {
        s.signer = NameText(leaf->pCert->pCertInfo->Subject);
        s.issuer = NameText(leaf->pCert->pCertInfo->Issuer);
      }
      if (signer->csCounterSigners > 0) s.signedAt = UnixSeconds(signer->sftVerifyAsOf);
      // A root the caller trusts beside the system's: the chain's last certificate is one, or
      // was issued (and signed) by one.
      if ((status == CERT_E_UNTRUSTEDROOT || status == CERT_E_CHAINING) &&
          signer->csCertChain > 0) {
        const CRYPT_PROVIDER_CERT* top =
            WTHelperGetProvCertFromChain(signer, signer->csCertChain - 1);
        if (top != nullptr && top->pCert != nullptr &&
            detail::IssuedByTrusted(top->pCert, trust_)) {
          s.verdict = SignatureVerdict::Valid;
          s.reason.clear();
        }
      }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    GUID close = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &close, &data);
    return s;
  }

  // A file with no table of its own: signed in one of the system's catalogs, or not at all.
  Signature FromCatalog(HANDLE file) const {
    using Acquire2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA, DWORD);
    using Hash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
    static const HMODULE wintrust = GetModuleHandleW(L"wintrust.dll");
    static const auto acquire2 =
        wintrust != nullptr ? reinterpret_cast<Acquire2>(reinterpret_cast<void*>(
                                  GetProcAddress(wintrust, "CryptCATAdminAcquireContext2")))
                            : nullptr;
    static const auto hash2 = wintrust != nullptr
                                  ? reinterpret_cast<Hash2>(reinterpret_cast<void*>(GetProcAddress(
                                        wintrust, "CryptCATAdminCalcHashFromFileHandle2")))
                                  : nullptr;
    GUID driverAction = DRIVER_ACTION_VERIFY;
    HCATADMIN admin = nullptr;
    // SHA-256 catalogs where the system has them, else the SHA-1 ones of older systems.
    const bool sha256 = acquire2 != nullptr && hash2 != nullptr &&
                        acquire2(&admin, &driverAction, L"SHA256", nullptr, 0);
    if (!sha256 && !CryptCATAdminAcquireContext(&admin, &driverAction, 0)) return {};
    BYTE hash[64];
    DWORD hashSize = sizeof hash;
    const BOOL hashed = sha256 ? hash2(admin, file, &hashSize, hash, 0)
                               : CryptCATAdminCalcHashFromFileHandle(file, &hashSize, hash, 0);
    Signature s;
    HCATINFO catalog =
        hashed ? CryptCATAdminEnumCatalogFromHash(admin, hash, hashSize, 0, nullptr) : nullptr;
    if (catalog != nullptr) {
      CATALOG_INFO catalogInfo{};
      catalogInfo.cbStruct = sizeof catalogInfo;
      if (CryptCATCatalogInfoFromContext(catalog, &catalogInfo, 0)) {
        std::wstring tag;
        for (DWORD i = 0; i < hashSize; ++i) {
          wchar_t hex[3];
          std::swprintf(hex, 3, L"%02X", hash[i]);
          tag += hex;
        }
        const std::wstring path = PathOf(file);
        WINTRUST_CATALOG_INFO info{};
        info.cbStruct = sizeof info;
        info.pcwszCatalogFilePath = catalogInfo.wszCatalogFile;
        info.pcwszMemberTag = tag.c_str();
        info.pcwszMemberFilePath = path.c_str();
        info.hMemberFile = file;
        info.pbCalculatedFileHash = hash;
        info.cbCalculatedFileHash = hashSize;
        info.hCatAdmin = admin;
        WINTRUST_DATA data = TrustData(WTD_CHOICE_CATALOG);
        data.pCatalog = &info;
        s = Judge(data);
        if (s.digest.empty()) s.digest = sha256 ? "sha256" : "sha1";
      }
      CryptCATAdminReleaseCatalogContext(admin, catalog, 0);
    }
    CryptCATAdminReleaseContext(admin, 0);
    return s;
  }

  std::vector<CertPtr> trust_;
  detail::SignedDataChecker checker_;  // reads trust_
};

std::string Quoted(const std::filesystem::path& path) {
  return "'" + Utf16ToUtf8(std::u16string(path.native().begin(), path.native().end())) + "'";
}

// The bytes of a file of certificates: a file on disk (not a pipe or a device) of at most
// kMaxTrustFile bytes; nothing, with why, otherwise.
std::optional<std::string> ReadTrustFile(const std::filesystem::path& file, std::string& error) {
  const detail::UniqueFile opened = detail::OpenToRead(detail::ExtendedPath(file.native()));
  LARGE_INTEGER size{};
  if (!opened.valid()) {
    error = Quoted(file) + " cannot be read";
    return std::nullopt;
  }
  if (GetFileType(opened.get()) != FILE_TYPE_DISK) {
    error = Quoted(file) + " is not a regular file";
    return std::nullopt;
  }
  if (!GetFileSizeEx(opened.get(), &size) || size.QuadPart < 0) {
    error = Quoted(file) + " cannot be read";
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > detail::kMaxTrustFile) {
    error = Quoted(file) + " is larger than 16 MB";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  if (!detail::ReadAtOffset(opened.get(), 0, bytes.data(), bytes.size())) {
    error = Quoted(file) + " cannot be read";
    return std::nullopt;
  }
  return bytes;
}

// Every certificate in a PEM file, or the one of a DER file.
std::vector<CertPtr> ParseCertificates(const std::string& bytes) {
  std::vector<CertPtr> certs;
  const std::string_view begin = "-----BEGIN CERTIFICATE-----";
  const std::string_view end = "-----END CERTIFICATE-----";
  const auto add = [&](const BYTE* der, DWORD length) {
    if (const CERT_CONTEXT* cert = CertCreateCertificateContext(X509_ASN_ENCODING, der, length))
      certs.emplace_back(cert);
  };
  for (std::size_t at = bytes.find(begin); at != std::string::npos;
       at = bytes.find(begin, at + 1)) {
    const std::size_t stop = bytes.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = bytes.substr(at, stop + end.size() - at);
    DWORD length = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr))
      continue;
    std::string der(length, '\0');
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                             &length, nullptr, nullptr))
      add(reinterpret_cast<const BYTE*>(der.data()), length);
  }
  if (certs.empty() && !bytes.empty())
    add(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  return certs;
}

}  // namespace

std::unique_ptr<SignatureVerifier> SignatureVerifier::Create(
    const std::vector<std::filesystem::path>& trust, std::string& error) {
  std::vector<CertPtr> roots;
  for (const std::filesystem::path& path : trust) {
    std::error_code ec;
    const std::vector<std::filesystem::path> files = detail::TrustFiles(path, ec);
    std::size_t added = 0;
    for (const auto& file : files) {
      const std::optional<std::string> bytes = ReadTrustFile(file, error);
      if (!bytes) return nullptr;
      for (CertPtr& cert : ParseCertificates(*bytes)) {
        roots.push_back(std::move(cert));
        ++added;
      }
    }
    if (ec || added == 0) {
      error = "no certificate could be read from " + Quoted(path);
      return nullptr;
    }
  }
  return std::make_unique<WinTrustVerifier>(std::move(roots));
}

SignatureCheck SignatureVerifier::VerifyFile(const std::filesystem::path& fileName) const {
  const detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(fileName.native()));
  LARGE_INTEGER size{};
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file.get(), &size))
    return {};
  return Verify(reinterpret_cast<std::intptr_t>(file.get()),
                static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace quillon
