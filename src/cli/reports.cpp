#include "reports.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "text/text.h"

namespace quillon::cli {

namespace {

// Text for XML 1.0: markup characters as entities; characters XML cannot hold at all (C0
// controls other than tab, LF and CR; unpaired surrogates) as U+FFFD.
std::string Xml(std::string_view utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  for (char16_t& c : text)
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
      c = 0xFFFD;
  std::string out;
  for (const char c : Utf16ToUtf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON string, quoted: the escapes JSON requires, and control characters as \u.
// Escaped in UTF-16 and converted once, so that a character beyond the BMP (a surrogate pair)
// stays one code point.
std::string Json(std::string_view utf8) {
  std::u16string out = u"\"";
  for (const char16_t c : Utf8ToUtf16(utf8)) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (BreaksALine(c)) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += Ascii(esc);
    } else {
      out += c;
    }
  }
  return Utf16ToUtf8(out + u"\"");
}

void PercentEncode(std::string& uri, std::string_view slashed, bool drive) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < slashed.size(); ++i) {
    const auto c = static_cast<unsigned char>(slashed[i]);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/' || (drive && i == 1);
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
}

// The artifacts of the entries' packages: one per outermost file and per level inside, each
// once (a package holding several failing entries is one artifact), in the order first
// needed; and, per audited file, the index of its innermost artifact (none for a file).
struct Artifacts {
  std::string json;
  std::vector<std::optional<std::size_t>> innermost;
};

Artifacts NestedArtifacts(const std::vector<AuditedFile>& files) {
  Artifacts artifacts;
  std::map<std::pair<std::optional<std::size_t>, std::string>, std::size_t> known;
  std::size_t count = 0;
  const auto artifact = [&](std::optional<std::size_t> parent, std::string uri) {
    const auto [it, added] = known.try_emplace({parent, uri}, count);
    if (!added) return it->second;
    artifacts.json +=
        std::string(count == 0 ? "\n" : ",\n") + "      {\"location\": {\"uri\": " + Json(uri) +
        "}" + (parent ? ", \"parentIndex\": " + std::to_string(*parent) : std::string()) + "}";
    return count++;
  };
  for (const AuditedFile& file : files) {
    std::optional<std::size_t> at;
    if (!file.inner.empty() && !file.findings.empty()) {
      at = artifact(std::nullopt, PathUri(file.bytes));
      for (const std::string& path : file.inner) at = artifact(at, InnerUri(path));
    }
    artifacts.innermost.push_back(at);
  }
  return artifacts;
}

}  // namespace

std::string InnerUri(std::string_view pathInside) {
  std::string slashed(pathInside);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string uri = slashed.empty() || slashed[0] != '/' ? "/" : "";
  PercentEncode(uri, slashed, false);
  return uri;
}

std::string PathUri(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const bool drive =
      slashed.size() >= 2 && slashed[1] == ':' &&
      ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
  std::string uri = drive ? "file:///" : (!slashed.empty() && slashed[0] == '/' ? "file://" : "");
  PercentEncode(uri, slashed, drive);
  return uri;
}

std::string JunitReport(std::string_view suite, const std::vector<AuditRule>& rules,
                        const std::vector<AuditedFile>& files) {
  std::size_t failures = 0;
  for (const AuditedFile& file : files) failures += file.findings.empty() ? 0 : 1;
  const std::string counts = " tests=\"" + std::to_string(files.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"quillon-scan\"" + counts + ">\n";
  xml += "  <testsuite name=\"" + Xml(suite) + "\"" + counts + " skipped=\"0\">\n";
  for (const AuditedFile& file : files) {
    xml += "    <testcase classname=\"quillon-scan\" name=\"" + Xml(file.path) + "\"";
    if (file.findings.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    for (const AuditFinding& finding : file.findings) {
      // The message is what a CI system shows in its list; the body, the detail behind it.
      xml += "      <failure type=\"" + Xml(rules[finding.rule].id) + "\" message=\"" +
             Xml(finding.message) + "\"" +
             (finding.detail.empty() ? std::string("/>\n")
                                     : ">" + Xml(finding.detail) + "</failure>\n");
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string SarifReport(std::string_view toolVersion, const std::vector<AuditRule>& rules,
                        const std::vector<AuditedFile>& files) {
  std::string json = "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n";
  json += "  \"version\": \"2.1.0\",\n  \"runs\": [{\n    \"tool\": {\"driver\": {";
  json += "\"name\": \"quillon-scan\", \"version\": " + Json(toolVersion) + ", \"rules\": [";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    json += std::string(i == 0 ? "\n" : ",\n") + "      {\"id\": " + Json(rules[i].id) +
            ", \"shortDescription\": {\"text\": " + Json(rules[i].description) + "}}";
  }
  json += "]}},\n";
  // Only entries of packages need artifacts of their own: a run without them is as it was.
  const Artifacts artifacts = NestedArtifacts(files);
  if (!artifacts.json.empty()) json += "    \"artifacts\": [" + artifacts.json + "],\n";
  json += "    \"results\": [";
  bool first = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const AuditedFile& file = files[i];
    // An entry's location is its innermost artifact: the path inside its container, and the
    // index that leads up through its containers to the file on disk.
    const std::optional<std::size_t> index = artifacts.innermost[i];
    const std::string location =
        index ? Json(InnerUri(file.inner.back())) + ", \"index\": " + std::to_string(*index)
              : Json(PathUri(file.bytes));
    for (const AuditFinding& finding : file.findings) {
      json +=
          std::string(first ? "\n" : ",\n") + "      {\"ruleId\": " + Json(rules[finding.rule].id) +
          ", \"ruleIndex\": " + std::to_string(finding.rule) +
          ", \"level\": \"error\", \"message\": {\"text\": " +
          Json(finding.detail.empty() ? finding.message : finding.detail) +
          "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " + location +
          "}}}]}";
      first = false;
    }
  }
  json += "]\n  }]\n}\n";
  return json;
}

}  // namespace quillon::cli
