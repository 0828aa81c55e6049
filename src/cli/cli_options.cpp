#include "cli_options.h"

#include "defaults.h"
#include "masks.h"
#include "pe/pe_names.h"
#include "text.h"

namespace quillon::cli {

namespace {

// The names MachineName gives, lowercase hex included, and those FlagNames gives.
bool IsMachineName(const std::string& name) { return quillon::IsMachineName(name); }
bool IsFlagName(const std::string& name) { return quillon::IsFlagName(name); }

// A comma-separated list of ASCII names (anything else shows as '?', so it is never a name).
std::vector<std::string> Names(std::u16string_view list) {
  std::vector<std::string> names(1);
  for (const char16_t c : list) {
    if (c == u',') names.emplace_back();
    else names.back() += static_cast<char>(c < 0x80 ? c : '?');
  }
  return names;
}

}  // namespace

std::variant<Options, std::string> ParseArguments(const std::vector<std::u16string>& args) {
  Options options;
  std::vector<std::u16string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    auto value = [&](std::u16string_view name) -> std::optional<std::u16string> {
      const std::u16string prefix = std::u16string(name) + u"=";
      if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
      if (arg == name && i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (optionsEnded || arg.empty() || arg[0] != u'-' || arg == u"-") {
      positional.push_back(arg);
    } else if (arg == u"--") {
      optionsEnded = true;
    } else if (arg == u"-h" || arg == u"--help") {
      options.help = true;
    } else if (arg.rfind(u"--expect-machine", 0) == 0) {
      const auto list = value(u"--expect-machine");
      if (!list) return std::string("--expect-machine takes a list such as arm64,arm64x");
      for (const std::string& name : Names(*list)) {
        if (!IsMachineName(name))
          return "unknown machine '" + name + "': use x86, x64, arm, arm64, ia64, arm64ec, "
                 "arm64x or 0x and four hex digits";
        options.expectMachines.push_back(name);
      }
    } else if (arg == u"--signatures") {
      options.signatures = true;
    } else if (arg == u"--expect-signed") {
      options.expectSigned = options.signatures = true;
    } else if (arg.rfind(u"--expect-signer", 0) == 0) {
      const auto text = value(u"--expect-signer");
      if (!text || text->empty()) return std::string("--expect-signer takes a text the signer's name must contain");
      options.expectSigner = Utf16ToUtf8(*text);
      options.signatures = true;
    } else if (arg.rfind(u"--trust", 0) == 0) {
      const auto path = value(u"--trust");
      if (!path || path->empty()) return std::string("--trust takes a PEM file or a folder of them");
      options.trust.push_back(*path);
      options.signatures = true;
    } else if (arg == u"--expect-loadable") {
      options.expectLoadable = true;
    } else if (arg.rfind(u"--expect-flags", 0) == 0) {
      const auto list = value(u"--expect-flags");
      if (!list) return std::string("--expect-flags takes a list such as aslr,dep,cfg");
      for (const std::string& name : Names(*list)) {
        if (!IsFlagName(name))
          return "unknown flag '" + name + "': use aslr, high_entropy_va, dep, cfg, force_integrity "
                 "or no_seh";
        options.expectFlags.push_back(name);
      }
    } else if (arg.rfind(u"--expect-version", 0) == 0) {
      const auto version = value(u"--expect-version");
      // Four numbers of at most five digits each, up to 65535, as a version resource holds.
      std::string text;
      int parts = 0;
      bool valid = version.has_value() && !version->empty();
      std::string number;
      for (const char16_t c : version.value_or(u"") + u".") {
        if (c >= u'0' && c <= u'9' && number.size() < 5) {
          number += static_cast<char>(c);
        } else if (c == u'.' && !number.empty() && std::stoul(number) <= 65535) {
          if (parts++ > 0) text += '.';
          text += std::to_string(std::stoul(number));
          number.clear();
        } else {
          valid = false;
          break;
        }
      }
      if (!valid || parts != 4) return std::string("--expect-version takes a version such as 1.2.3.4");
      options.expectVersion = text;
    } else if (arg.rfind(u"--report", 0) == 0) {
      const auto report = value(u"--report");
      const std::size_t colon = report ? report->find(u':') : std::u16string::npos;
      const std::u16string kind = colon != std::u16string::npos ? report->substr(0, colon) : u"";
      if ((kind != u"junit" && kind != u"sarif") || colon + 1 >= report->size())
        return std::string("--report takes junit:FILE or sarif:FILE");
      options.reports.push_back({Utf16ToUtf8(kind), report->substr(colon + 1)});
    } else if (arg.rfind(u"--dll-path", 0) == 0) {
      const auto path = value(u"--dll-path");
      if (!path || path->empty()) return std::string("--dll-path takes a folder the program's DLLs are also found in");
      options.dllPath.push_back(*path);
    } else if (arg == u"--allow-empty") {
      options.allowEmpty = true;
    } else if (arg == u"--allow-unreadable") {
      options.allowUnreadable = true;
    } else if (arg.rfind(u"--jobs", 0) == 0 || arg == u"-j") {
      const auto jobs = value(arg == u"-j" ? u"-j" : u"--jobs");
      std::size_t count = 0;
      bool digits = jobs.has_value() && !jobs->empty() && jobs->size() <= 4;
      for (const char16_t c : jobs.value_or(u""))
        if (c >= u'0' && c <= u'9') count = count * 10 + static_cast<std::size_t>(c - u'0');
        else digits = false;
      if (!digits || count < 1 || count > 1024)
        return std::string("--jobs takes a number of readers from 1 to 1024");
      options.jobs = count;
    } else if (arg == u"-q" || arg == u"--quiet") {
      options.quiet = true;
    } else if (arg.rfind(u"--format", 0) == 0) {
      const auto format = value(u"--format");
      if (format == u"text") options.format = Format::Text;
      else if (format == u"tsv") options.format = Format::Tsv;
      else if (format == u"json") options.format = Format::Json;
      else return std::string("--format takes text, tsv or json");
    } else if (arg.rfind(u"--expect", 0) == 0) {
      const auto expect = value(u"--expect");
      if (expect == u"32") options.expect = 32;
      else if (expect == u"64") options.expect = 64;
      else return std::string("--expect takes 32 or 64");
    } else {
      return "unknown option " + Utf16ToUtf8(arg);
    }
  }
  if (positional.size() > 2) return std::string("too many arguments: give at most PATH and MASKS");
  options.path = positional.size() > 0 ? positional[0] : DefaultStartPath();
  options.masks = positional.size() > 1 ? positional[1] : DefaultMasks();
  // The window does nothing for an empty mask text; a script that passed an empty variable
  // must not take that for a clean tree.
  if (!options.help && SplitMasks(options.masks).empty()) return std::string("no masks given");
  return options;
}

bool NeedsImageInspection(const Options& options) {
  return options.format != Format::Text || options.expect.has_value() ||
         !options.expectMachines.empty() || options.expectLoadable || !options.expectFlags.empty() ||
         !options.expectVersion.empty() || !options.reports.empty() || options.signatures;
}

bool HasAudit(const Options& options) {
  return options.expect.has_value() || !options.expectMachines.empty() || options.expectLoadable ||
         !options.expectFlags.empty() || !options.expectVersion.empty() || options.expectSigned ||
         !options.expectSigner.empty();
}

std::string HelpText() {
  return R"(Usage: quillon-scan [OPTIONS] [PATH] [MASKS]

Walks the tree below PATH and lists every file whose name matches one of MASKS with its
bit width read from the PE header (64, 32, -1 not an image or unreadable, -2 gone), its
path, size and creation time, sorted, then a count line and a credit line: exactly what
the Quillon window shows after the same scan.

  PATH     where to start (default: / on Linux, C:\ on Windows)
  MASKS    masks separated by semicolons (default: jvm.dll;java.exe);
           * any run, ? one character, [a-z] and [!a-z] sets; A-Z match either case

Options:
  --format text|tsv|json  text: the window's lines (default); tsv, json: one record per
                          listed file (bits, path, size, created as ISO 8601 local time
                          with offset, then machine, clr, runs_as and the image's details:
                          kind, versions, names, flags, imports, load), no summary lines
  --expect 32|64          audit: exit with status 1 when any listed file does not run as
                          that (runs_as; a .NET library that runs as "any" passes both;
                          a file that is not an image fails), and count the files per
                          code and per runs_as on stderr
  --expect-machine LIST   audit: exit with status 1 when a listed PE image was built for
                          a machine not in LIST (comma-separated: x86, x64, arm, arm64,
                          ia64, arm64ec, arm64x, 0xNNNN)
  --expect-loadable       audit: exit with status 1 when a listed image cannot start: it
                          imports, or a DLL beside it imports (all the way down), a DLL
                          that is neither beside it, nor part of Windows, nor on the DLL
                          path, nor a common runtime redistributable (missing), or one
                          its process cannot load (mismatch: x64 and x86, ARM64 and x64);
                          delay-loaded DLLs are shown but never fail it
  --dll-path DIR          also look for DLLs in DIR, after the system's (a folder the
                          program's installer puts on PATH); may be repeated
  --expect-flags LIST     audit: exit with status 1 when a listed image lacks one of LIST
                          (comma-separated: aslr, high_entropy_va, dep, cfg,
                          force_integrity, no_seh); high_entropy_va is asked only of
                          PE32+ images, and images without code (resource-only DLLs)
                          are exempt from aslr, dep and cfg
  --expect-version V      audit: exit with status 1 when a listed image's product version
                          is not V (a.b.c.d) or it has none
  --report junit:FILE     also write the audits as JUnit XML (a test case per listed file,
                          a failure for each audit it fails) or, with sarif:FILE, as SARIF
                          2.1.0 (a rule per audit, a result per failure); both may be given
  --signatures            also verify each listed image's Authenticode signatures (reads
                          every image whole, so it is off by default): tsv and json gain
                          signature, signer, issuer, digest and signed_at
  --trust FILE|DIR        also trust the root certificates (PEM or DER) in FILE, or in the
                          files of DIR, beside the system's store; may be repeated
  --expect-signed         audit: exit with status 1 when a listed image's signature is not
                          valid (none, untrusted, bad_digest, bad_signature, malformed,
                          unchecked)
  --expect-signer TEXT    audit: exit with status 1 unless a listed image's signer's name
                          contains TEXT (its certificate's subject, "CN=..., O=...")
  --allow-unreadable      folders that cannot be listed, and signatures too large to check,
                          are still named on stderr, but do not make the exit status 3
  --allow-empty           an audit that lists no file at all passes (without it, a
                          mistyped path or mask fails every audit: nothing was checked)
  -j, --jobs N            read N files at once (default: four per core, at least 4);
                          1 reads one file at a time. The output is the same for any N
  -q, --quiet             no progress on stderr (it only shows when stderr is a terminal)
  -h, --help              this text

Folders that cannot be listed (no permission, read errors, or files that may be listed
but not opened) are named on stderr, one line each, with a count at the end: the list is
incomplete then.

Fields beyond the window's: machine is the CPU the image was built for (arm64ec and
arm64x are the hybrids); clr lists a .NET assembly's flags (il_only, requires_32bit,
prefers_32bit); runs_as is where the code runs on 64-bit Windows: 64, 32, or any (an
"Any CPU" library, a PE32 file that loads into either kind of process). kind is exe, dll,
driver or efi; file_version and product_version come from the version resource, with its
product_name, company and description; flags are the hardening bits the image has (aslr,
high_entropy_va, dep, cfg, force_integrity, no_seh); imports are the DLLs it imports, the
delay-loaded ones marked; load tells for each where it would be found: beside (with the
machine of the file there), system, dll_path, redist, host (an .exe a DLL imports: the
program that loads it), missing or mismatch; cannot_start names the chain that keeps the
image from starting; error says why a file that is there could not be read (bits -1);
flags_exempt names the flags --expect-flags does not ask of the image (high_entropy_va of
a PE32 image; aslr, high_entropy_va, dep and cfg of an image without code).
.NET assembly references are not looked at. signature is none (not signed), valid (the file is as signed and the
chain reaches a trusted root), untrusted (as signed, but the chain does not reach a trusted
root or the certificate is not for code signing), bad_digest (the file changed after it was
signed), bad_signature, malformed or unchecked (not judged: the file is too large to
digest, more than 4 GiB; named on stderr, and the run exits 3 unless --allow-unreadable);
signer and issuer are certificate names (OpenSSL's short names on both systems: CN, O, OU,
L, ST, C, emailAddress, ...), digest the image digest's algorithm, signed_at the time of a
timestamp (UTC).

Exit status: 0 done, 1 an audit (--expect...) failed, 2 bad arguments, a failed search or
output that could not be written, 3 some folders could not be listed or some signatures
could not be checked (the answer is incomplete; 1 still wins when an audit failed). All
audits given are judged in one run.

Examples:
  quillon-scan /opt/app '*.dll;*.exe'
  quillon-scan --expect 64 ./dist '*.dll' || echo "32-bit files in the build"
  quillon-scan --format tsv /usr '*.exe' | cut -f1,2
  quillon-scan --expect-machine arm64,arm64x ./dist-arm64 '*.dll;*.exe'
  quillon-scan --expect-loadable --expect-flags aslr,dep,cfg ./dist '*.dll;*.exe'
  quillon-scan --expect-signed --expect-signer 'O=Example Ltd' ./dist '*.dll;*.exe'
)";
}

}  // namespace quillon::cli
