/*
 * Turns the arguments of quillon-scan into an Options value or a one-line error, and works out
 * from those Options how much the scan has to do. ParseArguments splits each argument, finds its
 * row in kOptions and hands name and value to Apply, which checks and stores them; rules that span
 * several options wait until the last argument is read. ChosenFields and the yes-or-no questions
 * after it keep no state and expect Options that parsing accepted. The help and usage texts are
 * written by hand, so a change to the table or to Apply has to be repeated there.
 */
#include "cli_options.h"

#include "console.h"
#include "app/defaults.h"
#include "scan/masks.h"
#include "pe/pe_names.h"
#include "record_output.h"
#include "text/text.h"

namespace quillon::cli {

namespace {

// The names MachineName gives, lowercase hex included, and those FlagNames gives.
bool IsMachineName(const std::string& name) { return quillon::IsMachineName(name); }
// Qualified with quillon:: because the plain name would find this wrapper first and call itself
// without end.
bool IsFlagName(const std::string& name) { return quillon::IsFlagName(name); }

// A comma-separated list of ASCII names (anything else shows as '?', so it is never a name).
std::vector<std::string> Names(std::u16string_view list) {
  // Starts with one empty name, so the result is never empty: "" gives one empty name, and "a,,b"
  // gives "a", "" and "b". Blanks are kept as part of a name. Rejecting empty or odd names is left
  // to the check the caller makes.
  std::vector<std::string> names(1);
  for (const char16_t c : list) {
    if (c == u',')
      names.emplace_back();
    else
      names.back() += static_cast<char>(c < 0x80 ? c : '?');
  }
  return names;
}

}  // namespace

namespace {

// One row per spelling. An option with two letters has two rows of the same name, as help has for
// h and ?, and these must agree on takesValue because the search by long name settles on the last
// match.
struct OptionSpec {
  std::u16string_view name;  // the long name, without "--"
  char16_t letter;           // the short one, or 0
  // Decides whether the next argument may be consumed as the value, and whether "--name=value" is
  // accepted or refused.
  bool takesValue;
};

// A new option needs a row here and a branch in Apply under the same name. With the row alone it
// would be accepted and change nothing, since Apply reports no error for a name it does not test.
constexpr OptionSpec kOptions[] = {
    {u"help", u'h', false},         {u"help", u'?', false},
    {u"version", 0, false},         {u"quiet", u'q', false},
    {u"jobs", u'j', true},          {u"format", 0, true},
    {u"fields", 0, true},           {u"failures-only", 0, false},
    {u"expect", 0, true},           {u"expect-machine", 0, true},
    {u"expect-loadable", 0, false}, {u"expect-flags", 0, true},
    {u"expect-version", 0, true},   {u"report", 0, true},
    {u"signatures", 0, false},      {u"trust", 0, true},
    {u"expect-signed", 0, false},   {u"expect-signer", 0, true},
    {u"dll-path", 0, true},         {u"allow-unreadable", 0, false},
    {u"allow-empty", 0, false},     {u"packages", 0, false},
    {u"package-masks", 0, true},
};

// One option and its value (none when it takes none, or when the arguments ended before it);
// the error text, or empty.
std::string Apply(Options& options, std::u16string_view name,
                  const std::optional<std::u16string>& value) {
  // Both callers pass a name already found in kOptions, so the chain ends without a branch for
  // unknown names.
  if (name == u"help") {
    // Parsing goes on after this, so a mistake in a later argument is still reported, and of
    // --help and --version the last one given wins.
    options.action = Action::Help;
  } else if (name == u"version") {
    options.action = Action::Version;
  } else if (name == u"quiet") {
    options.quiet = true;
  } else if (name == u"jobs") {
    std::size_t count = 0;
    // The limit of four characters keeps count at 9999 or less, so the sum below cannot overflow.
    // Leading zeros count as characters: "0016" gives 16, while "01024" is refused for its length
    // although its value is in range.
    bool digits = value.has_value() && !value->empty() && value->size() <= 4;
    for (const char16_t c : value.value_or(u""))
      if (c >= u'0' && c <= u'9')
        count = count * 10 + static_cast<std::size_t>(c - u'0');
      else
        digits = false;
    if (!digits || count < 1 || count > 1024)
      return "--jobs takes a number of readers from 1 to 1024";
    options.jobs = count;
  } else if (name == u"format") {
    // An optional without a value equals no text, so a missing value ends in the error branch like
    // an unknown one. The comparison is exact: "JSON" is refused.
    if (value == u"text")
      options.format = Format::Text;
    else if (value == u"tsv")
      options.format = Format::Tsv;
    else if (value == u"json")
      options.format = Format::Json;
    else
      return "--format takes text, tsv or json";
  } else if (name == u"fields") {
    if (!value || value->empty()) return "--fields takes a list of fields such as bits,path";
    // Replaces the list of an earlier --fields, unlike the machine and flag lists, which grow with
    // each repeated option.
    options.fields = Names(*value);  // checked once the format is known
  } else if (name == u"failures-only") {
    options.failuresOnly = true;
  } else if (name == u"expect") {
    if (value == u"32")
      options.expect = 32;
    else if (value == u"64")
      options.expect = 64;
    else
      return "--expect takes 32 or 64";
  } else if (name == u"expect-machine") {
    if (!value) return "--expect-machine takes a list such as arm64,arm64x";
    // The names ahead of a bad one are already stored when the error returns. That does no harm,
    // because ParseArguments then returns the error and drops the Options.
    for (const std::string& machine : Names(*value)) {
      if (!IsMachineName(machine))
        return "unknown machine '" + machine +
               "': use x86, x64, arm, arm64, ia64, arm64ec, arm64x or 0x and "
               "four hex digits";
      options.expectMachines.push_back(machine);
    }
  } else if (name == u"expect-loadable") {
    options.expectLoadable = true;
  } else if (name == u"expect-flags") {
    if (!value) return "--expect-flags takes a list such as aslr,dep,cfg";
    for (const std::string& flag : Names(*value)) {
      if (!IsFlagName(flag))
        return "unknown flag '" + flag +
               "': use aslr, high_entropy_va, dep, cfg, force_integrity or no_seh";
      options.expectFlags.push_back(flag);
    }
  } else if (name == u"expect-version") {
    // Four numbers of at most five digits each, up to 65535, as a version resource holds.
    std::string text;
    // Counts the numbers completed, not the dots. It may pass four, as with "1.2.3.4.5", and the
    // final comparison with 4 refuses both too few and too many.
    int parts = 0;
    bool valid = value.has_value() && !value->empty();
    std::string number;
    for (const char16_t c : value.value_or(u"") + u".") {
      if (c >= u'0' && c <= u'9' && number.size() < 5) {
        // With at most five digits in number, and the test for an empty one before it, std::stoul
        // below can neither throw nor overflow.
        number += static_cast<char>(c);
      } else if (c == u'.' && !number.empty() && std::stoul(number) <= 65535) {
        if (parts++ > 0) text += '.';
        text += std::to_string(std::stoul(number));
        number.clear();
      } else {
        // Reached by a sixth digit, a number above 65535, a dot with no digits before it, and any
        // other character.
        valid = false;
        break;
      }
    }
    if (!valid || parts != 4) return "--expect-version takes a version such as 1.2.3.4";
    // Stored with leading zeros removed. It is never empty here, which HasAudit relies on to tell
    // that the audit was asked for.
    options.expectVersion = text;
  } else if (name == u"report") {
    // Splits at the first colon, so the file name may hold more of them: "junit:C:\out.xml" gives
    // the kind "junit" and the file "C:\out.xml".
    const std::size_t colon = value ? value->find(u':') : std::u16string::npos;
    const std::u16string kind = colon != std::u16string::npos ? value->substr(0, colon) : u"";
    // The order of the tests matters. With no value or no colon, kind is empty and the first half
    // is already true, so value is not dereferenced and colon + 1 does not wrap around. For
    // "junit:" colon is 5, and 6 >= 6 refuses the empty file name.
    if ((kind != u"junit" && kind != u"sarif") || colon + 1 >= value->size())
      return "--report takes junit:FILE or sarif:FILE";
    options.reports.push_back({Utf16ToUtf8(kind), value->substr(colon + 1)});
  } else if (name == u"signatures") {
    options.signatures = true;
  } else if (name == u"trust") {
    if (!value || value->empty()) return "--trust takes a PEM file or a folder of them";
    options.trust.push_back(*value);
    // Trusted roots matter only when signatures are verified, so naming one asks for that too.
    options.signatures = true;
  } else if (name == u"expect-signed") {
    options.expectSigned = options.signatures = true;
  } else if (name == u"expect-signer") {
    if (!value || value->empty())
      return "--expect-signer takes a text the signer's name must contain";
    // An empty text was refused above because HasAudit reads an empty expectSigner as no audit at
    // all.
    options.expectSigner = Utf16ToUtf8(*value);
    options.signatures = true;
  } else if (name == u"dll-path") {
    if (!value || value->empty())
      return "--dll-path takes a folder the program's DLLs are also found in";
    options.dllPath.push_back(*value);
  } else if (name == u"allow-unreadable") {
    options.allowUnreadable = true;
  } else if (name == u"allow-empty") {
    options.allowEmpty = true;
  } else if (name == u"packages") {
    options.packages = true;
  } else if (name == u"package-masks") {
    // A text that splits into no mask is refused here, so --packages cannot be turned on by this
    // option with nothing to look into.
    if (!value || SplitMasks(*value).empty())
      return "--package-masks takes the masks of the packages to look into (*.zip;*.nupkg)";
    options.packageMasks = *value;
    options.packages = true;
  }
  // The empty text stands for success; both callers go by error.empty().
  return {};
}

// A name from the command line as a message shows it.
std::string Shown(std::u16string_view text) { return Utf16ToUtf8(ShownText(text)); }

}  // namespace

// Reads the arguments from left to right and stops at the first error. Defaults and the checks
// between options come after the loop, so the order in which options are typed does not affect
// those checks.
std::variant<Options, std::string> ParseArguments(const std::vector<std::u16string>& args) {
  Options options;
  if (args.empty()) {
    options.action = Action::Usage;
    return options;
  }
  std::vector<std::u16string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    // Moves i forward, so the loop does not see the consumed argument again. It takes that
    // argument whatever it looks like: in "--format --quiet" the value is "--quiet", which Apply
    // then refuses. At the end of the arguments it gives no value, and Apply words the error.
    const auto next = [&]() -> std::optional<std::u16string> {
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    std::string error;
    // Tested before the operands because the system's switch need not begin with a dash: "/?"
    // would otherwise become the start path. After "--" it is an operand like any other.
    if (!optionsEnded && IsSystemHelpSwitch(arg)) {
      options.action = Action::Help;
    } else if (optionsEnded || arg.size() < 2 || arg[0] != u'-') {
      // A lone "-" and an empty argument also land here and count as operands, so an empty second
      // operand is an empty mask text and not a request for the default.
      positional.push_back(arg);
    } else if (arg == u"--") {
      // Has to come before the long options, where "--" would be looked up as an option with an
      // empty name and refused.
      optionsEnded = true;
    } else if (arg[1] == u'-') {
      // The first "=" divides name and value, so the value may contain others:
      // "--expect-signer=CN=App" has the value "CN=App".
      const std::size_t equals = arg.find(u'=');
      // The count leaves out the two dashes: in "--jobs=4" equals is 6, so four characters from
      // position 2 give "jobs". Without "=" the count is npos, which takes the rest.
      const std::u16string_view name =
          std::u16string_view(arg).substr(2, equals == std::u16string::npos ? equals : equals - 2);
      const OptionSpec* option = nullptr;
      for (const OptionSpec& known : kOptions)
        if (known.name == name) option = &known;
      // Names must match in full; a shortened form such as "--pack" is unknown.
      if (option == nullptr)
        return "unknown option --" + Shown(name) + " (quillon-scan --help lists them)";
      std::optional<std::u16string> value;
      if (equals != std::u16string::npos) {
        // Refused even when nothing follows the sign, as in "--quiet=".
        if (!option->takesValue) return "--" + Shown(name) + " takes no value";
        // "--fields=" gives an empty value, not a missing one, and does not reach for the next
        // argument.
        value = arg.substr(equals + 1);
      } else if (option->takesValue) {
        value = next();
      }
      error = Apply(options, name, value);
    } else {
      // Joined short options, as getopt reads them: one that takes a value takes the rest of
      // the argument, or the next argument when nothing is left.
      for (std::size_t k = 1; k < arg.size() && error.empty(); ++k) {
        const OptionSpec* option = nullptr;
        for (const OptionSpec& known : kOptions)
          if (known.letter == arg[k]) option = &known;
        if (option == nullptr)
          return "unknown option -" + Shown(arg.substr(k, 1)) + " (quillon-scan --help lists them)";
        if (!option->takesValue) {
          error = Apply(options, option->name, std::nullopt);
          continue;
        }
        error = Apply(options, option->name,
                      k + 1 < arg.size() ? std::optional(arg.substr(k + 1)) : next());
        // The rest of the argument was the value, so its characters must not be read as further
        // options.
        break;
      }
    }
    if (!error.empty()) return error;
  }
  // Help, version and usage need no path or masks, so "--help a b c" is accepted although a scan
  // would refuse three operands.
  if (options.action != Action::Scan) return options;
  if (positional.size() > 2) return std::string("too many arguments: give at most PATH and MASKS");
  options.pathGiven = positional.size() > 0;
  options.masksGiven = positional.size() > 1;
  options.path = options.pathGiven ? positional[0] : DefaultStartPath();
  options.masks = options.masksGiven ? positional[1] : DefaultMasks();
  // The window does nothing for an empty mask text; a script that passed an empty variable
  // must not take that for a clean tree.
  if (SplitMasks(options.masks).empty()) return std::string("no masks given");
  // Checked only now because --format may follow --fields, and the names allowed depend on the
  // format.
  if (!options.fields.empty()) {
    if (options.format == Format::Text)
      return std::string(
          "--fields chooses the columns of --format tsv or json, not of the text format");
    // Used here only to check the names and to see whether they need signatures. The selection is
    // not kept; ChosenFields builds it again from options.fields.
    const auto chosen = FieldSelection::Named(
        options.format == Format::Tsv ? FieldFormat::Tsv : FieldFormat::Json, options.fields);
    if (const auto* error = std::get_if<std::string>(&chosen)) return *error;
    // A signature field is asked for as --signatures asks for all of them.
    if (std::get<FieldSelection>(chosen).NeedsSignatures()) options.signatures = true;
  }
  // Without an audit no file fails, so the list would be empty and look like a clean run.
  if (options.failuresOnly && !HasAudit(options))
    return std::string(
        "--failures-only lists the files that fail an audit: give one too (--expect, "
        "--expect-signed, ...)");
  return options;
}

// Meant for tsv and json. The text format would be treated as tsv, so the callers below test the
// format first. Names that did not pass ParseArguments could make the std::get throw.
FieldSelection ChosenFields(const Options& options) {
  const FieldFormat format = options.format == Format::Json ? FieldFormat::Json : FieldFormat::Tsv;
  if (options.fields.empty())
    return FieldSelection::All(format, options.signatures, options.packages);
  return std::get<FieldSelection>(
      FieldSelection::Named(format, options.fields, options.packages));  // checked when parsed
}

// True whenever one of the two questions below is true, as each of their conditions is covered
// here. Keep it so when adding a condition to them, since what they ask for ends up in the
// records.
bool NeedsRecords(const Options& options) {
  return options.format != Format::Text || HasAudit(options) || !options.reports.empty() ||
         options.signatures;
}

// The costlier question about fields is asked last, and only for tsv and json, where fields are
// written. A plain text listing therefore skips the inspection.
bool NeedsImageInspection(const Options& options) {
  return HasAudit(options) || !options.reports.empty() || options.signatures ||
         (options.format != Format::Text && ChosenFields(options).NeedsImage());
}

// Narrower than the image inspection: reports, signatures and the other audits do not ask for it,
// and neither does --dll-path alone.
bool NeedsLoadCheck(const Options& options) {
  return options.expectLoadable ||
         (options.format != Format::Text && ChosenFields(options).NeedsLoads());
}

// An empty list or text means the audit was not given, which holds because ParseArguments refuses
// empty values or stores at least one name. A new audit must be added here, or --failures-only
// would refuse it and the questions above would miss it. Signatures, trust and reports judge
// nothing by themselves and are left out.
bool HasAudit(const Options& options) {
  return options.expect.has_value() || !options.expectMachines.empty() || options.expectLoadable ||
         !options.expectFlags.empty() || !options.expectVersion.empty() || options.expectSigned ||
         !options.expectSigner.empty();
}

// The raw text is cut in two to place the system's own help switch on the line of --help. The
// middle piece is made a std::string because two literals cannot be joined with +. Inside the raw
// text a closing parenthesis directly followed by a double quote would end it early. The default
// paths and masks are typed out, so a change to DefaultStartPath or DefaultMasks has to be made
// here as well.
std::string HelpText() {
  return R"(Usage: quillon-scan [OPTIONS] [PATH] [MASKS]

Walks the tree below PATH and lists every file whose name matches one of MASKS with its
bit width read from the PE header (64, 32, -1 not an image or unreadable, -2 gone), its
path, size and creation time, sorted, then a count line and a credit line: exactly what
the Quillon window shows after the same scan.

  PATH     the folder to start in (default: / on Linux, C:\ on Windows; with no
           arguments at all, this usage instead), or one file to check whatever its
           name (the masks are not applied to it)
  MASKS    masks separated by semicolons (default: jvm.dll;java.exe);
           * any run, ? one character, [a-z] and [!a-z] sets; A-Z match either case;
           taken as typed: a blank belongs to its mask, and a comma separates nothing

Options:
  --format text|tsv|json  text: the window's lines (default); tsv, json: one record per
                          listed file (bits, path, size, created as ISO 8601 local time
                          with offset, then machine, clr, runs_as and the image's details:
                          kind, versions, names, flags, imports, load), no summary lines
  --fields LIST           tsv and json: only these fields, in this order (comma-separated
                          names as the tsv header gives them; json also path_bytes,
                          delay_imports, nested_signatures); a signature field turns on
                          --signatures
  --failures-only         only the files that fail an audit, in every format (the JUnit
                          and SARIF reports still hold every checked file); needs an audit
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
  --packages              also look inside the packages found (names matching the package
                          masks, contents by their first bytes: ZIP and its family, CAB,
                          MSI/MSM/MSP by the paths their files install to, and on Linux
                          tar and 7z) and list their entries that match MASKS as files,
                          with every fact a file has, as PACKAGE!/path/inside (json: path
                          is the package, inner the path inside per level); nested
                          packages to a depth of 4; a listed package has its kind and its
                          own signature
  --package-masks MASKS   the names --packages looks into (turns it on; default
                          *.msi;*.msm;*.msp;*.cab;*.zip;*.nupkg;*.snupkg;*.vsix;*.msix;
                          *.appx;*.msixbundle;*.appxbundle;*.whl)
  --allow-empty           an audit that lists no file at all passes (without it, a
                          mistyped path or mask fails every audit: nothing was checked)
  -j, --jobs N            read N files at once (default: four per core, at least 4);
                          1 reads one file at a time. The output is the same for any N
  -q, --quiet             no progress on stderr (it only shows when stderr is a terminal)
  -h, -?, --help          this text)" +
         std::string(IsSystemHelpSwitch(u"/?") ? " (also /?)" : "") + R"(
  --version               the program's name and version
  Short options may be joined as getopt allows: -qj4 is -q -j 4.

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
machine of the file there), system, dll_path, side_by_side (held by an assembly the
manifest depends on), redist, host (an .exe a DLL imports: the program that loads it),
missing or mismatch; cannot_start names the chain that keeps the
image from starting; error says why a file that is there could not be read (bits -1);
flags_exempt names the flags --expect-flags does not ask of the image (high_entropy_va of
a PE32 image; aslr, high_entropy_va, dep and cfg of an image without code); assemblies
are the side-by-side assemblies its manifest depends on (the last field).
.NET assembly references are not looked at. signature is none (not signed), valid (the file is as signed and the
chain reaches a trusted root), untrusted (as signed, but the chain does not reach a trusted
root or the certificate is not for code signing), bad_digest (the file changed after it was
signed), bad_signature, malformed or unchecked (not judged: the file is too large to
digest, more than 4 GiB; named on stderr, and the run exits 3 unless --allow-unreadable);
signer and issuer are certificate names (OpenSSL's short names on both systems: CN, O, OU,
L, ST, C, emailAddress, ...), digest the image digest's algorithm, signed_at the time of a
timestamp (UTC).

Before any walk every mask, the start path and the reports' paths are checked: a mistake
is one line on stderr and exit status 2, with nothing on stdout. A mask with a blank at
either end, or with a comma and no semicolon, only gets a warning saying what it matches.

Exit status: 0 done, 1 an audit (--expect...) failed, 2 bad arguments, a failed search or
output that could not be written, 3 some folders, packages or entries could not be read
or some signatures could not be checked (the answer is incomplete; 1 still wins when an
audit failed). All
audits given are judged in one run.

Examples:
)" + HelpExamples();
}

// Shares only the examples with HelpText; the synopsis and the default masks are written out again
// and must be kept in step. HelpExamples ends its last line itself, so the closing sentence starts
// on a new one.
std::string UsageText() {
  return R"(Usage: quillon-scan [OPTIONS] [PATH] [MASKS]
Lists the 32-bit and 64-bit images below PATH whose names match MASKS (default
jvm.dll;java.exe), or checks the one file PATH names. For example:
)" + HelpExamples() +
         "quillon-scan --help tells every option.\n";
}

}  // namespace quillon::cli
