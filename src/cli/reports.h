// quillon-scan's reports for CI systems: JUnit XML (one test case per listed file, a failure
// for each audit it fails) and SARIF 2.1.0 (one rule per audit, a result per failure, the file
// as the artifact). Pure functions over what the audits found; the caller writes the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon::cli {

struct AuditRule {
  std::string id;           // "expect", "expect-machine", "expect-loadable", ...
  std::string description;  // what it checks, one sentence
};

struct AuditFinding {
  std::size_t rule = 0;  // index into the rules
  std::string message;   // UTF-8, one line naming the file: what failed, in short
  std::string detail;    // UTF-8, one line naming the file: why (the message when no more)
};

struct AuditedFile {
  std::string path;   // as shown: UTF-8, control characters as U+FFFD
  std::string bytes;  // the path's exact bytes (PathBytes), absolute, for the artifact's URI
  std::vector<AuditFinding> findings;
};

// suite: the run's name (the path and masks scanned).
std::string JunitReport(std::string_view suite, const std::vector<AuditRule>& rules,
                        const std::vector<AuditedFile>& files);
std::string SarifReport(std::string_view toolVersion, const std::vector<AuditRule>& rules,
                        const std::vector<AuditedFile>& files);

// A path as a URI reference: an absolute path as a file: URI (what SARIF readers resolve
// without a base), a relative one as a relative reference; '\' becomes '/', and every byte outside
// RFC 3986's unreserved set and '/' (':' after a drive letter) is percent-encoded.
std::string PathUri(std::string_view path);

}  // namespace quillon::cli
