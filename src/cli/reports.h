// quillon-scan's reports for CI systems: JUnit XML (one test case per listed file, a failure
// for each audit it fails) and SARIF 2.1.0 (one rule per audit, a result per failure, the file
// as the artifact). A package's entry is a test case named by its joined path, and in SARIF a
// nested artifact: the outermost package file, then each level inside with its path inside as
// a relative reference and parentIndex naming its container's artifact; its results point at
// the innermost by index. Pure functions over what the audits found; the caller writes the
// text.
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
  std::string path;   // as shown: UTF-8, control characters as U+FFFD (an entry's joined path)
  std::string bytes;  // the path's exact bytes (PathBytes), absolute, for the artifact's URI;
                      // for an entry, its outermost package file's
  std::vector<AuditFinding> findings;
  // A package entry's path inside each container, outermost first ('/' between folders),
  // UTF-8; empty for a file.
  std::vector<std::string> inner = {};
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
// A path inside a container as a relative reference to it: '/' before it, '\' as '/', and
// every byte outside the unreserved set and '/' percent-encoded ("/lib/net8/core.dll").
std::string InnerUri(std::string_view pathInside);

}  // namespace quillon::cli
