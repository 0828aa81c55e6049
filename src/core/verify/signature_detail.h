// What both platforms' signature checks share beyond the table's layout: the text of a
// certificate name, and the bounds on what a check reads. Internal to the core (the tests
// and the fuzz harness use it too). Stateless; any thread may call it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/byte_source.h"
#include "verify/authenticode_layout.h"
#include "verify/signature.h"

namespace quillon::detail {

// A --trust file larger than this is refused (a bundle of every public root is about 200 KB).
inline constexpr std::uint64_t kMaxTrustFile = 16u << 20;

// At most this many bytes of a file are digested. The certificate table's offset is 32-bit and
// the table ends a signed image, so what a signature covers lies within the first 4 GiB; a
// file with more outside its table was not signed as it is (or is a large file with a small
// image in front), and reading it all would only spend time.
inline constexpr std::uint64_t kMaxDigestedBytes = std::uint64_t{1} << 32;

// How many bytes the Authenticode digest of the file covers.
inline std::uint64_t DigestedBytes(const AuthenticodeLayout& layout, std::uint64_t fileSize) {
  std::uint64_t total = 0;
  for (const auto& [begin, end] : DigestRanges(layout, fileSize)) total += end - begin;
  return total;
}

// A check with one verdict and why (a signature that could not be read, or was not judged).
inline SignatureCheck OneVerdict(SignatureVerdict verdict, std::string reason) {
  SignatureCheck check;
  check.primary.verdict = verdict;
  check.primary.reason = std::move(reason);
  return check;
}

// The signatures found, as a check: the first is the file's verdict; the rest follow it.
inline SignatureCheck Gathered(std::vector<Signature> all) {
  SignatureCheck check;
  if (all.empty()) return check;
  check.primary = std::move(all.front());
  check.others.assign(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.end()));
  return check;
}

// What a signature's digest covers is handed to one of these in blocks, in order.
using DigestSink = std::function<void(const unsigned char*, std::size_t)>;

// The byte ranges [begin, end) of source, in order, read in blocks of at most 1 MB; false when
// one cannot be read, or when *stop is true before a block (SignatureVerifier::StopWhen).
bool FeedRanges(const pe::ByteSource& source,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                const DigestSink& sink, const std::atomic<bool>* stop = nullptr);

// One DER element: its tag (low tag numbers only: what the checks read uses no others), its
// contents and all of it. Definite lengths of at most four bytes only, as DER has.
struct DerElement {
  unsigned tag = 0;
  std::string_view contents;
  std::string_view whole;
};
// Reads the element at the start of in into out and moves in past it; false when there is none.
bool NextDerElement(std::string_view& in, DerElement& out);

// A certificate's Name (its DER) as text, the same on every platform: most specific part
// first, ", " between parts and " + " inside a multi-valued one; OpenSSL's short names
// (CN, O, OU, C, ST, L, street, emailAddress, serialNumber, DC, UID, GN, SN, title, ...);
// values in UTF-8, with RFC 2253's escapes (\, \+ \" \\ \< \> \; a leading # or space and a
// trailing space) and control characters (and DEL) as \XX; an attribute without a short
// name here as its dotted OID, and a value that is no string type (or of such an attribute)
// as # and its DER in hex. Empty when the bytes are not a Name.
std::string DistinguishedNameText(std::string_view der);

}  // namespace quillon::detail
