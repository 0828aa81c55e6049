/*
 * Holds the parts of signature checking that need no platform API: listing files, splitting DER,
 * feeding byte ranges to a digest, and writing names, verdicts and times as text. The longest path
 * is DistinguishedNameText, which walks nested DER with NextDerElement, turns each OID into a
 * label and each value into escaped UTF-8, and joins the parts from last to first. Malformed input
 * ends in false or an empty string. Long reads can be ended by a stop flag, and
 * SignatureVerifier::Answer then replaces the result.
 */
#include "verify/signature.h"

#include <algorithm>
#include <cstdio>

#include "verify/authenticode_layout.h"
#include "verify/signature_detail.h"

namespace quillon {

namespace detail {

std::vector<std::filesystem::path> TrustFiles(const std::filesystem::path& path,
                                              std::error_code& ec) {
  std::vector<std::filesystem::path> files;
  // A path that is missing or cannot be examined also lands here: it is returned as a single file
  // with ec cleared, so the error is left to whoever opens it.
  if (!std::filesystem::is_directory(path, ec)) {
    ec.clear();
    files.push_back(path);
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  // Directory order is unspecified; sorting makes the result the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Takes one element off the front of in, which moves only on success. The views in out point into
// the caller's bytes and copy nothing. Tags whose low five bits are all set go on in further bytes
// and are refused.
bool NextDerElement(std::string_view& in, DerElement& out) {
  if (in.size() < 2 || (static_cast<unsigned char>(in[0]) & 0x1F) == 0x1F) return false;
  std::size_t at = 2;
  std::size_t length = static_cast<unsigned char>(in[1]);
  // With the high bit set, the low seven bits count the length bytes that follow: 82 01 00 means
  // 256. A count of zero is BER's indefinite length, which DER forbids.
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      length = length << 8 | static_cast<unsigned char>(in[at++]);
  }
  // at never exceeds in.size() here, so the subtraction cannot wrap, while at + length could where
  // size_t has 32 bits.
  if (length > in.size() - at) return false;
  out.tag = static_cast<unsigned char>(in[0]);
  out.contents = in.substr(at, length);
  out.whole = in.substr(0, at + length);
  in.remove_prefix(at + length);
  return true;
}

bool FeedRanges(const pe::ByteSource& source,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                const DigestSink& sink, const std::atomic<bool>* stop) {
  std::vector<unsigned char> block;
  for (const auto& [begin, end] : ranges) {
    for (std::uint64_t at = begin; at < end;) {
      // Looked at before each block, so a stop waits for at most one read and one sink call. It
      // returns false just as a failed read does; a caller that must tell them apart looks at the
      // flag.
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
      // Blocks of at most 1 MiB: a range of 2.5 MiB reaches the sink as 1, 1 and 0.5 MiB.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, end - at));
      if (block.size() < n) block.resize(n);
      if (!source.ReadAt(at, block.data(), n)) return false;
      sink(block.data(), n);
      at += n;
    }
  }
  return true;
}

namespace {

using Element = DerElement;

// Appends to out, which may hold part of an OID when this returns false. The bytes 55 04 03 give
// 2.5.4.3.
bool DottedOid(std::string_view contents, std::string& out) {
  std::uint64_t value = 0;
  bool first = true;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto byte = static_cast<unsigned char>(contents[i]);
    // Checked before the shift, which would push the top bits out and turn a huge number into a
    // small one.
    if (value > (UINT64_MAX >> 7)) return false;
    value = value << 7 | (byte & 0x7F);
    if (byte & 0x80) {
      // The high bit promises another byte, so an OID cannot end on one.
      if (i + 1 == contents.size()) return false;
      continue;
    }
    if (first) {
      // The first number packs two as 40 * top + second: 42 is 1.2 and 85 is 2.5. Only under 2 may
      // the second exceed 39, so everything from 80 up belongs there.
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out += std::to_string(top) + '.' + std::to_string(value - 40 * top);
      first = false;
    } else {
      out += '.' + std::to_string(value);
    }
    value = 0;
  }
  return !first;
}

// OpenSSL's short names of the attributes certificates' names use.
const char* ShortName(std::string_view oid) {
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.4", "SN"},
      {"2.5.4.5", "serialNumber"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "street"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"},
      {"2.5.4.13", "description"},
      {"2.5.4.15", "businessCategory"},
      {"2.5.4.17", "postalCode"},
      {"2.5.4.18", "postOfficeBox"},
      {"2.5.4.20", "telephoneNumber"},
      {"2.5.4.41", "name"},
      {"2.5.4.42", "GN"},
      {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"},
      {"2.5.4.45", "x500UniqueIdentifier"},
      {"2.5.4.46", "dnQualifier"},
      {"2.5.4.65", "pseudonym"},
      {"2.5.4.72", "role"},
      {"2.5.4.97", "organizationIdentifier"},
      {"1.2.840.113549.1.9.1", "emailAddress"},
      {"1.2.840.113549.1.9.2", "unstructuredName"},
      {"1.2.840.113549.1.9.8", "unstructuredAddress"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
      {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
      {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
  };
  for (const auto& [dotted, name] : kNames)
    if (oid == dotted) return name;
  return nullptr;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: four bits, then six, then six.
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    AppendUtf8(out, 0xFFFD);
  }
}

// The characters of a string value, as UTF-8; false for a type that is no string (or a
// length its width does not divide).
bool StringValue(const Element& value, std::string& utf8) {
  const std::string_view b = value.contents;
  const auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  switch (value.tag) {
    case 0x0C:  // UTF8String: kept as it is where valid, a byte that is not as \XX below
      utf8.assign(b);
      return true;
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x1A:  // one byte each
      // Each byte is taken as the code point of the same number, so E9 becomes U+00E9, written as
      // C3 A9.
      for (std::size_t i = 0; i < b.size(); ++i) AppendUtf8(utf8, at(i));
      return true;
    case 0x1E:  // BMPString, UTF-16 big-endian in practice
      if (b.size() % 2 != 0) return false;
      for (std::size_t i = 0; i < b.size(); i += 2) {
        std::uint32_t c = at(i) << 8 | at(i + 1);
        // A high surrogate joins the next unit only if that is a low one: D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = U+1F600. Otherwise it goes alone to AppendUtf8, which writes U+FFFD,
        // and the next unit is read for itself.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
          const std::uint32_t low = at(i + 2) << 8 | at(i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        AppendUtf8(utf8, c);
      }
      return true;
    case 0x1C:  // UniversalString, UCS-4 big-endian
      if (b.size() % 4 != 0) return false;
      for (std::size_t i = 0; i < b.size(); i += 4)
        AppendUtf8(utf8, at(i) << 24 | at(i + 1) << 16 | at(i + 2) << 8 | at(i + 3));
      return true;
    default:
      // DistinguishedNameText then writes the value in hex.
      return false;
  }
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t n = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
  if (n == 0 || n > text.size() - i) return 0;
  // The mask keeps the lead byte's payload: 1F for two bytes, 0F for three, 07 for four.
  std::uint32_t value = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // A value below the least for its length is an overlong form: C0 80 decodes to 0, under 0x80,
  // and is refused.
  if (value < kLeast[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// A value's characters with RFC 2253's escapes, as OpenSSL writes them: the special
// characters behind a backslash, a space or # that starts the value and a space that ends
// it likewise (a value of one character counts as ending only), control characters (and DEL)
// as \XX.
void AppendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {  // not UTF-8: the byte's value
      out += '\\';
      // Moves on by one byte only, so a valid character right after a bad byte is still
      // recognised.
      AppendHex(out, static_cast<unsigned char>(text[i++]));
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    const char c = text[i];
    const bool last = i + 1 == text.size();
    // For the text " #a " the first space and the last get a backslash, while the # is not at the
    // start and stays bare.
    const bool first = i == 0 && !last;
    if (std::string_view(",+\"\\<>;").find(c) != std::string_view::npos ||
        (first && (c == ' ' || c == '#')) || (last && c == ' ')) {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '\\';
      AppendHex(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
    ++i;
  }
}

}  // namespace

// Returns an empty string when anything in the name is malformed, rather than a partial text. A
// well-formed name without attributes gives an empty string too.
std::string DistinguishedNameText(std::string_view der) {
  Element name;
  if (!NextDerElement(der, name) || name.tag != 0x30 || !der.empty()) return {};
  struct Part {
    std::string text;
    std::size_t set;
  };
  std::vector<Part> parts;
  std::string_view sets = name.contents;
  // set numbers the relative names, so that the join below knows which attributes share one.
  for (std::size_t set = 0; !sets.empty(); ++set) {
    Element rdn;
    if (!NextDerElement(sets, rdn) || rdn.tag != 0x31) return {};
    for (std::string_view values = rdn.contents; !values.empty();) {
      Element pair, type, value;
      std::string_view inside;
      // The order of the tests matters: pair must be read before inside is set to its contents,
      // and type before value. Bytes left over after the value are refused.
      if (!NextDerElement(values, pair) || pair.tag != 0x30 ||
          !NextDerElement(inside = pair.contents, type) || type.tag != 0x06 ||
          !NextDerElement(inside, value) || !inside.empty())
        return {};
      std::string oid;
      if (!DottedOid(type.contents, oid)) return {};
      const char* shortName = ShortName(oid);
      Part part{shortName != nullptr ? shortName : oid, set};
      part.text += '=';
      std::string utf8;
      // An attribute without a short name, or a value that is no string, is written as # and the
      // hex of the whole element, tag and length included: 0C 01 41 gives #0C0141.
      if (shortName != nullptr && StringValue(value, utf8)) {
        AppendEscaped(part.text, utf8);
      } else {
        part.text += '#';
        for (const char byte : value.whole) AppendHex(part.text, static_cast<unsigned char>(byte));
      }
      parts.push_back(std::move(part));
    }
  }
  std::string text;
  // RFC 2253 puts the last relative name first. With C=US in one set and O=X, CN=Y in the next,
  // the text is "CN=Y + O=X, C=US". Each separator depends on whether the part just written came
  // from the same set.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (i + 1 < parts.size()) text += parts[i].set == parts[i + 1].set ? " + " : ", ";
    text += parts[i].text;
  }
  return text;
}

}  // namespace detail

const char* SignatureVerdictName(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::None:
      return "none";
    case SignatureVerdict::Valid:
      return "valid";
    case SignatureVerdict::Untrusted:
      return "untrusted";
    case SignatureVerdict::BadDigest:
      return "bad_digest";
    case SignatureVerdict::BadSignature:
      return "bad_signature";
    case SignatureVerdict::Malformed:
      return "malformed";
    case SignatureVerdict::Unchecked:
      return "unchecked";
  }
  // Reached only by a value outside the enumeration.
  return "malformed";
}

std::optional<SignatureEntryKind> SignatureEntryKindOf(std::u16string_view entryPath) {
  // Compares the whole path, so the same name inside a folder does not match. Only A to Z are
  // folded, which keeps the result independent of the locale.
  const auto same = [entryPath](std::u16string_view name) {
    return entryPath.size() == name.size() &&
           std::equal(name.begin(), name.end(), entryPath.begin(), [](char16_t a, char16_t b) {
             const auto lower = [](char16_t c) {
               return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
             };
             return lower(a) == lower(b);
           });
  };
  if (same(u"AppxSignature.p7x")) return SignatureEntryKind::Appx;
  if (same(u".signature.p7s")) return SignatureEntryKind::NuGet;
  return std::nullopt;
}

SignatureCheck SignatureVerifier::Answer(SignatureCheck check) const {
  // The flag is read after the check is done, because a check cut short can look like a failed
  // one. Once it is set, even a finished result is replaced. Without a flag the check passes
  // through.
  if (stop_ == nullptr || !stop_->load(std::memory_order_relaxed)) return check;
  return detail::OneVerdict(SignatureVerdict::Unchecked, StoppedReason());
}

// Time 0 gives 1970-01-01T00:00:00Z. Division rounds down for times before it: -1 is day -1,
// second 86399, which is 1969-12-31T23:59:59Z.
std::string SignedAtText(std::int64_t secondsUtc) {
  // Days to a civil date (proleptic Gregorian), so that no platform's gmtime is needed.
  std::int64_t days = secondsUtc >= 0 ? secondsUtc / 86400 : (secondsUtc - 86399) / 86400;
  const std::int64_t seconds = secondsUtc - days * 86400;
  // Counts from 1 March of year 0, so that a leap day is the last day of its year and the month
  // lengths before it follow one pattern.
  days += 719468;
  // 146097 days make 400 years, after which the calendar repeats; the other branch rounds down for
  // negative days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days so that 365 divides evenly: day 0 of 1970 is day 135080 of its era,
  // and (135080 - 92 + 3 - 0) / 365 gives year 369.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March on have 153 days. For 1 January 1970 dayOfYear is 306, mp is 10 and the
  // day comes out as 1.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began in March, so they belong to the next civil
  // year: 369 + 4 * 400 + 1 = 1970.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];  // room for any year the arithmetic can give
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace quillon
