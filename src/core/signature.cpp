#include "signature.h"

#include <algorithm>
#include <cstdio>

#include "authenticode_layout.h"

namespace quillon {

namespace detail {

std::vector<std::filesystem::path> TrustFiles(const std::filesystem::path& path, std::error_code& ec) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(path, ec)) {
    ec.clear();
    files.push_back(path);
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace detail

const char* SignatureVerdictName(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::None: return "none";
    case SignatureVerdict::Valid: return "valid";
    case SignatureVerdict::Untrusted: return "untrusted";
    case SignatureVerdict::BadDigest: return "bad_digest";
    case SignatureVerdict::BadSignature: return "bad_signature";
    case SignatureVerdict::Malformed: return "malformed";
  }
  return "malformed";
}

std::string SignedAtText(std::int64_t secondsUtc) {
  // Days to a civil date (proleptic Gregorian), so that no platform's gmtime is needed.
  std::int64_t days = secondsUtc >= 0 ? secondsUtc / 86400 : (secondsUtc - 86399) / 86400;
  const std::int64_t seconds = secondsUtc - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];  // room for any year the arithmetic can give
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace quillon
