// Where a cabinet and a compound file (MSI, MSM, MSP) keep their Authenticode signature and which
// of their bytes its digest covers: the format's part of the check, shared by both platforms'
// verifiers (signature.h) and the fuzz harness. Nothing here parses PKCS #7 or computes a
// digest. Internal to the core. Stateless; any thread may call it; what is passed in must
// outlive the call (and a plan, the file it was made from).
//
// Cabinet: a signed cabinet has a 20-byte reserve in its header (flag 0x0004, cbCFHeader 20,
// no reserve per folder or data block) that starts 00 00 10 00 and then holds the offset and
// the size of the PKCS #7, which ends the file. The digest covers the signature "MSCF", the
// header's fields from cbCabinet to setID, the reserve's last four bytes and everything from
// there to the PKCS #7; not reserved1, iCabinet, the header sizes, nor where the PKCS #7 is.
//
// Compound file: the root storage's "\x05DigitalSignature" stream is the PKCS #7. The digest
// covers every stream's bytes and every storage's CLSID, depth first: a storage's entries in
// the order of their names' UTF-16LE bytes (with the terminating zero; of two where one is
// the other's start, the longer first), its streams' bytes (an empty one adds nothing), its
// storages in turn, then its own CLSID; the root's two signature streams are left out. A file
// with "\x05MsiDigitalSignatureEx" signs a pre-hash before that: the digest (in the
// signature's algorithm) of the entries' metadata in the same order, every stream counted
// (an empty one too), each storage's own before its entries': the root's CLSID and state
// bits; a storage's name (UTF-16LE, no terminating zero), CLSID, state bits, creation and
// modification times; a stream's name, the low 32 bits of its size, state bits and times.
// The stream itself holds that pre-hash, but only what the signature signs counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/byte_source.h"
#include "verify/signature_detail.h"

namespace quillon::pkg {
class CompoundFile;
}

namespace quillon::detail {

struct CabinetSignature {
  std::uint32_t offset = 0;  // of the PKCS #7
  std::uint32_t size = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> digestRanges;  // [begin, end), in order
};

// A cabinet's signature: nothing when it has none (or the bytes are no cabinet: unsigned is
// the answer for those); nothing with why set when the header says there is one but it cannot
// be where it says.
std::optional<CabinetSignature> FindCabinetSignature(const pe::ByteSource& source,
                                                     std::string& why);

struct CompoundSignature {
  std::size_t signature = 0;            // the "\x05DigitalSignature" stream's entry
  std::optional<std::size_t> extended;  // "\x05MsiDigitalSignatureEx", when present
  struct Step {
    std::size_t entry = 0;  // a stream whose bytes come next, or a storage whose CLSID does
    bool clsid = false;
  };
  std::vector<Step> steps;            // what the digest covers, in order
  std::uint64_t bytes = 0;            // of the streams in steps
  std::vector<std::size_t> metadata;  // the entries the pre-hash covers, in order
};

// The signature of a compound file and its digest's order: nothing when the root has no
// signature stream; nothing with why set when the storages cannot be walked (an entry reached
// twice, a storage nested deeper than 64, an index outside the directory).
std::optional<CompoundSignature> FindCompoundSignature(const pkg::CompoundFile& file,
                                                       std::string& why);

// What a compound file's signature covers beside the content FeedCompoundContent gives, the
// same for both platforms' verifiers so that they reach the same verdicts for the same reasons.
struct CompoundCoverage {
  // Set when nothing is digested, for this reason (the signatures are judged no further): an
  // MsiDigitalSignatureEx whose pre-hash the reader cannot make (file.HasEntryMetadata() is
  // false), or more stream bytes than are digested.
  std::string unchecked;
  // With MsiDigitalSignatureEx: the bytes whose digest, in the signature's algorithm, is its
  // pre-hash and comes before the content (found's metadata entries laid out as said above). A
  // signature whose algorithm's digest is not prehashSize bytes long (the stream's) was made for
  // another pre-hash and matches nothing.
  std::optional<std::vector<unsigned char>> prehashed;
  std::uint64_t prehashSize = 0;
  std::string unreadable = "a stream cannot be read";  // when FeedCompoundContent fails
};

CompoundCoverage CompoundCoverageOf(const pkg::CompoundFile& file, const CompoundSignature& found);

// Feeds the content found's digest covers to sink, in its order: each stream's bytes (read in
// place where the reader can, in blocks) or a storage's CLSID. False when a stream cannot be
// read whole.
bool FeedCompoundContent(const pkg::CompoundFile& file, const CompoundSignature& found,
                         const DigestSink& sink, const std::atomic<bool>* stop = nullptr);

}  // namespace quillon::detail
