// Authenticode signatures of PE images: is the file signed, by whom, does the signature still
// match the file, and does its certificate chain reach a root the machine (or the caller)
// trusts. quillon-scan asks for it with --signatures; nothing else reads it, and a scan that
// does not ask reads no more of a file than before.
//
// Two implementations behind this header: on Linux, OpenSSL (the certificate table parsed as
// PKCS #7 SignedData, the image's Authenticode digest computed with the algorithm the
// signature names, the signer's signature checked, the chain built against the system's CA
// store plus any roots given); on Windows, for a file, WinVerifyTrust with the system's
// policy, and the system's catalogs for files signed there rather than in the file; for an
// image in memory and a package's own signature, the same steps as Linux's with CryptoAPI and
// BCrypt (verify/signed_data_win32.h). Revocation is not checked on either (no network is
// asked during a scan).
//
// Bounds: the certificate table is read only when it is at most 16 MB and lies inside the
// file; at most 16 signatures (entries and nested ones) are looked at; the digests of every
// algorithm the signatures name are computed in one pass over the file, in 1 MB blocks, and
// only when what they cover is at most 4 GiB (signature_detail.h says why): a larger file is
// "unchecked", read no further. A --trust file is read only when it is a regular file of at
// most 16 MB (so a FIFO or a device given by mistake neither hangs nor fills memory).
//
// Names: signer and issuer are written the same way on both platforms, from the Name's DER
// (signature_detail.h): OpenSSL's short names, RFC 2253's escapes, most specific part first.
//
// Images in memory (a package's entry): VerifySource reads the image through a pe::ByteSource
// and gives the answer Verify gives the same bytes as a file. On Linux it is the same check;
// the digest is read through the source in blocks of at most 1 MB, never copied whole. On
// Windows likewise, by CryptoAPI rather than WinVerifyTrust (which takes an image in memory
// only as one whole block, and Wine not at all), so there it may judge a chain a file's check
// under Wine lets pass.
//
// Packages' own signatures: a cabinet's (VerifyCabinet: the PKCS #7 named by its header's
// reserve, ending the file) and a compound file's (VerifyCompoundFile: an MSI, MSM or MSP, the
// root storage's "\x05DigitalSignature" stream), each with the digest the format defines
// (verify/package_signature.h says what it covers). The same verdicts, signer, issuer and time
// as an image's; "none" for a package without a signature (or bytes of another kind). Linux
// checks both with OpenSSL, an MSI that also carries "\x05MsiDigitalSignatureEx" (a digest of
// its entries' names, sizes, times and state, signed before its content) too, when the
// compound file gives those (pkg::CompoundFile::HasEntryMetadata; else "unchecked").
// Windows checks both the same way with CryptoAPI and BCrypt, with the same verdicts; not
// with WinVerifyTrust, which under Wine checks no package's digest and would call a changed
// package valid.
//
// Signatures packages keep as a ZIP entry (VerifySignatureEntry, given the entry's bytes): an
// MSIX/APPX's "AppxSignature.p7x" ("PKCX" and an Authenticode PKCS #7) and a NuGet package's
// ".signature.p7s" (a CMS SignedData whose content names the package's hash). What is checked
// (Linux): the PKCS #7 is read, the signer's signature over what it signs verifies, its
// timestamp (RFC 3161, or a PKCS #9 countersignature) is read and checked as an image's, and
// its chain reaches a trusted root with a certificate valid for code signing. What is not:
// the package's files are not compared with the digests the signature signs (that needs the
// whole package, not the entry). So the best verdict is "unchecked", with that reason; a
// signature that fails a check that is made is "bad_signature", "untrusted" or "malformed", as
// an image's. signedAt is the timestamp's time; for NuGet, without a timestamp, the signer's
// own signingTime attribute (not trusted for the chain). digest: the algorithm of the digest
// the signature signs (APPX: of its content digests; NuGet: of the package's hash). Windows:
// the entry is read as far as its signer's names, and the verdict is "unchecked".
//
// Ownership and threads: a SignatureVerifier holds the trust store; make it once before a
// scan and keep it until the scan's readers are done. Verify may be called from any number of
// threads at once. The caller owns the file it passes, open for reading, for the call, and
// keeps a source and what it reads alive and unchanged for the call (a source is read by the
// calling thread only).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/byte_source.h"

namespace quillon {

namespace pkg {
class CompoundFile;  // pkg/container.h, the core's own: fronts do not call VerifyCompoundFile
}

enum class SignatureVerdict : std::uint8_t {
  None,          // no certificate table
  Valid,         // the digest and the signature verify and the chain reaches a trusted root
  Untrusted,     // they verify, but the chain does not reach a trusted root, or a certificate
                 // in it is not valid for code signing (or expired, without a timestamp)
  BadDigest,     // the file changed after it was signed
  BadSignature,  // the signer's signature over what it signed does not verify
  Malformed,     // a certificate table or PKCS #7 that cannot be read
  Unchecked,     // not judged: the file is too large to digest (more than 4 GiB outside its
                 // certificate table), or this platform cannot check it (reason says why); a
                 // gap in the answer, not a verdict on the file
};
// "none", "valid", "untrusted", "bad_digest", "bad_signature", "malformed", "unchecked".
const char* SignatureVerdictName(SignatureVerdict verdict);

struct Signature {
  SignatureVerdict verdict = SignatureVerdict::None;
  std::string signer;  // the signing certificate's subject, "CN=..., O=..., C=..." (UTF-8)
  std::string issuer;  // its issuer, the same way
  std::string digest;  // the image digest's algorithm: "sha256", "sha1", ...
  std::optional<std::int64_t> signedAt;  // seconds since 1970 (UTC), from a timestamp
  std::string reason;                    // for what is not valid: why, in a few words
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct SignatureCheck {
  Signature primary;              // the file's verdict is this one's
  std::vector<Signature> others;  // nested signatures and further table entries, in order
  friend bool operator==(const SignatureCheck&, const SignatureCheck&) = default;
};

// A signature a package keeps as one of its entries.
enum class SignatureEntryKind : std::uint8_t {
  Appx,   // "AppxSignature.p7x" of an MSIX/APPX (or a bundle of them)
  NuGet,  // ".signature.p7s" of a NuGet package
};
// The kind an entry's path inside its package names: one of the two names above at the
// package's root (ASCII letters in either case); nothing for any other path.
std::optional<SignatureEntryKind> SignatureEntryKindOf(std::u16string_view entryPath);

// "2026-12-16T09:30:00Z".
std::string SignedAtText(std::int64_t secondsUtc);

class SignatureVerifier {
 public:
  // The system's trust store plus every certificate (PEM) in the files given, or in the
  // files of a folder given. Nothing, with error set, when one cannot be read, is not a
  // regular file or is larger than 16 MB.
  static std::unique_ptr<SignatureVerifier> Create(const std::vector<std::filesystem::path>& trust,
                                                   std::string& error);
  virtual ~SignatureVerifier() = default;

  // The file's signatures; a file that is not a PE image has none.
  virtual SignatureCheck Verify(std::intptr_t nativeFile, std::uint64_t size) const = 0;
  // The same for an image read through source (bytes in memory, a package's entry).
  virtual SignatureCheck VerifySource(const pe::ByteSource& source) const = 0;
  // A cabinet's own signature, its bytes read through source (a file or a package's entry).
  virtual SignatureCheck VerifyCabinet(const pe::ByteSource& source) const = 0;
  // A compound file's own signature (MSI, MSM, MSP), read through the reader given.
  virtual SignatureCheck VerifyCompoundFile(const pkg::CompoundFile& file) const = 0;
  // A package's signature entry of the given kind, its bytes whole (at most 16 MB are read).
  virtual SignatureCheck VerifySignatureEntry(SignatureEntryKind kind,
                                              std::span<const unsigned char> bytes) const = 0;
  // The same, opening the file by name (none when it cannot be opened). Virtual, so that a
  // program that never makes a verifier (the window) links none of it, nor its system DLLs.
  virtual SignatureCheck VerifyFile(const std::filesystem::path& fileName) const;

  // Once *flag is true, a check reading a digest stops between two 1 MB blocks and answers
  // "unchecked" (StoppedReason): the window's details reader sets it for a newer request or
  // the window closing, so neither waits for a large file's digest. Windows' check of a file on
  // disk (WinVerifyTrust, or a catalog) is not stopped. Set before any check starts; flag
  // outlives the verifier.
  void StopWhen(const std::atomic<bool>* flag) { stop_ = flag; }
  static const char* StoppedReason() { return "stopped before its digest was read"; }

 protected:
  const std::atomic<bool>* Stop() const { return stop_; }
  // What a check that read a digest answers: check, or "unchecked" when it was stopped.
  SignatureCheck Answer(SignatureCheck check) const;

 private:
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace quillon
