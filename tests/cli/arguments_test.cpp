// quillon-scan's arguments: how they are read (short options as getopt reads them), what is
// checked before any walk (each mistake one line on stderr, exit status 2, nothing on stdout),
// the warnings and hints, a file as the start path, what narrows the output (--fields,
// --failures-only), and the Windows build's own conventions under cmd.exe.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "preflight.h"
#include "run_scan.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

// Unwraps a parse that should succeed. On an error it records a failure with the message and
// returns default options, so the test goes on to its next case instead of ending in the exception
// std::get would throw.
Options Parsed(const std::variant<Options, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<Options>(parsed);
}

// The counterpart of Parsed for arguments that should be refused. Arguments that parse after all
// give "(parsed)", which equals no expected message, so the comparison fails with a readable text.
std::string ErrorOf(const std::vector<std::u16string>& args) {
  const auto parsed = ParseArguments(args);
  return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "(parsed)";
}

// Checks how letters are grouped behind one dash, where an option's value may stand and what
// counts as an operand, then the messages for options that cannot be read.
TEST(Arguments, ShortOptionsAsGetoptReadsThem) {
  struct Case {
    std::vector<std::u16string> args;
    bool quiet;
    std::size_t jobs;
    std::u16string path;
  };
  // In "-qj4" the q takes no value, so j is read as the next option and the rest, "4", as its
  // value; in "-qj" nothing is left, so the next argument is the value. After "--" even "-qj4" is
  // a path, and a lone "-" is a path too. A jobs value of 0 means that the option was not given.
  const Case cases[] = {
      {{u"-qj4", u"x"}, true, 4, u"x"},
      {{u"-qj", u"4", u"x"}, true, 4, u"x"},
      {{u"-j4", u"x"}, false, 4, u"x"},
      {{u"x", u"-qj", u"8"}, true, 8, u"x"},  // options after the operands, as GNU getopt allows
      {{u"--", u"-qj4"}, false, 0, u"-qj4"},
      {{u"-", u"-q"}, true, 0, u"-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args.size()) + " arguments, the first " +
                 Utf16ToUtf8(c.args[0]));
    const Options o = Parsed(ParseArguments(c.args));
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.path, c.path);
  }
  // In "-jq" everything behind j is its value, so "q" is refused as a number and not taken as the
  // option -q. In "-qx" the q is known, so the message names x alone.
  const std::pair<std::vector<std::u16string>, std::string> bad[] = {
      {{u"-jq"}, "--jobs takes a number of readers from 1 to 1024"},
      {{u"-j"}, "--jobs takes a number of readers from 1 to 1024"},
      {{u"-qx"}, "unknown option -x (quillon-scan --help lists them)"},
      {{u"--what"}, "unknown option --what (quillon-scan --help lists them)"},
      {{u"--quiet=yes"}, "--quiet takes no value"},
  };
  for (const auto& [args, error] : bad) EXPECT_EQ(ErrorOf(args), error) << Utf16ToUtf8(args[0]);
}

// The action chosen from the arguments alone. No arguments give Usage, which is distinct from
// Help; a request for help wins over a path before it and is found inside a group of letters, as
// in "-qh".
TEST(Arguments, WhatARunDoes) {
  const std::pair<std::vector<std::u16string>, Action> cases[] = {
      {{}, Action::Usage},
      {{u"-h"}, Action::Help},
      {{u"-?"}, Action::Help},
      {{u"-qh"}, Action::Help},
      {{u"x", u"--help"}, Action::Help},
      {{u"--version"}, Action::Version},
      {{u"x"}, Action::Scan},
#ifdef _WIN32
      {{u"/?"}, Action::Help},
#else
      {{u"/?"}, Action::Scan},  // a path here
#endif
  };
  for (const auto& [args, action] : cases)
    EXPECT_EQ(Parsed(ParseArguments(args)).action, action) << args.size() << " arguments";
}

TEST(Arguments, FieldsAndFailuresOnly) {
  // Neither path nor bits comes from a signature, so choosing them must leave the signatures off;
  // the list keeps the order in which it was typed.
  const Options tsv =
      Parsed(ParseArguments({u"--format", u"tsv", u"--fields", u"path,bits", u"x"}));
  EXPECT_EQ(tsv.fields, (std::vector<std::string>{"path", "bits"}));
  EXPECT_FALSE(tsv.signatures);
  // A signature field asks for the signatures, whichever option comes first.
  EXPECT_TRUE(Parsed(ParseArguments({u"--fields=signer,bits", u"--format=json", u"x"})).signatures);
  // Accepted because --expect supplies the audit that --failures-only needs; without one it is
  // refused, as the last case below shows.
  EXPECT_TRUE(Parsed(ParseArguments({u"--expect", u"64", u"--failures-only", u"x"})).failuresOnly);
  // The unknown-field messages spell out each tsv field in order, so a field added, renamed or
  // moved must be changed here twice and in the list that
  // EachMistakeIsOneLineOnStderrWithNothingOnStdout keeps. Some cases give no path: the field
  // error is expected all the same.
  const std::pair<std::vector<std::u16string>, std::string> bad[] = {
      {{u"--fields", u"bits", u"x"},
       "--fields chooses the columns of --format tsv or json, not of the text format"},
      {{u"--format", u"tsv", u"--fields", u"bits,nope"},
       "unknown field 'nope' for tsv: use "
       "bits,path,size,created,machine,clr,runs_as,kind,file_version,"
       "product_version,product_name,company,description,flags,imports,load,cannot_start,error,"
       "flags_exempt,"
       "signature,signer,issuer,digest,signed_at,assemblies"},
      {{u"--format", u"tsv", u"--fields", u"delay_imports"},
       "unknown field 'delay_imports' for tsv: use "
       "bits,path,size,created,machine,clr,runs_as,kind,file_version,"
       "product_version,product_name,company,description,flags,imports,load,cannot_start,error,"
       "flags_exempt,"
       "signature,signer,issuer,digest,signed_at,assemblies"},
      {{u"--format", u"json", u"--fields", u"bits,bits"}, "field 'bits' is given twice"},
      {{u"--format", u"json", u"--fields="}, "--fields takes a list of fields such as bits,path"},
      {{u"--failures-only", u"x"},
       "--failures-only lists the files that fail an audit: give one too (--expect, "
       "--expect-signed, ...)"},
  };
  // The last argument labels a failure, since several cases begin with the same "--format".
  for (const auto& [args, error] : bad) EXPECT_EQ(ErrorOf(args), error) << Utf16ToUtf8(args.back());
}

// Calls the mask check directly, without a scan. An error refuses the masks; a warning leaves them
// valid but says why they may match less than was meant.
TEST(Masks, ErrorsAndWarningsSayWhatAMaskMatches) {
  struct Case {
    std::u16string masks;
    std::string error;
    // Empty unless a case fills it, so the cases with an error also require that no warning comes
    // with it.
    std::vector<std::string> warnings = {};
  };
  // Masks are counted by their semicolons: "*.dll;" is two masks, the second one empty, and a mask
  // of blanks alone counts as empty too. '/' and ':' suggest a path and bring the question about
  // swapped arguments, while '|' does not. The tab is expected as the three UTF-8 bytes of U+FFFD;
  // that literal is split before "b" because "b" is a hex digit and would otherwise be read as
  // part of the escape.
  const Case cases[] = {
      {u"*.dll;*.exe", ""},
      {u"a,b;c", ""},  // a comma beside a semicolon is meant
      {u"*.dll;", "mask 2 of 2 is empty ('*.dll;')"},
      {u"*.dll; ;*.exe", "mask 2 of 3 is empty ('*.dll; ;*.exe')"},
      {u"/opt/app", "mask 1 of 1 ('/opt/app') cannot hold '/': did you swap PATH and MASKS?"},
      {u"C:\\app", "mask 1 of 1 ('C:\\app') cannot hold ':': did you swap PATH and MASKS?"},
      {u"a|b", "mask 1 of 1 ('a|b') cannot hold '|'"},
      {u"a\tb",
       "mask 1 of 1 ('a\xEF\xBF\xBD"
       "b') cannot hold a control character (U+0009)"},
      {u"[abc", "'[abc' is an invalid mask at (5)"},
      {u"*.dll; *.exe",
       "",
       {"mask 2 of 2 (' *.exe') has a blank at its start, so it matches only names that begin with "
        "one "
        "(masks are taken as typed); did you mean '*.exe'?"}},
      {u" *.dll ",
       "",
       {"mask 1 of 1 (' *.dll ') has a blank at its start and end, so it matches only names that "
        "begin and end "
        "with one (masks are taken as typed); did you mean '*.dll'?"}},
      {u"*.dll,*.exe",
       "",
       {"'*.dll,*.exe' is one mask, as only ';' separates masks, so it matches only names that "
        "hold a comma; "
        "did you mean '*.dll;*.exe'?"}},
      {u"'*.dll;*.exe'",
       "",
       {"the masks begin and end with a single quote (''*.dll;*.exe''), so they match only names "
        "that hold "
        "one; cmd.exe passes single quotes on: use double quotes there"}},
  };
  for (const Case& c : cases) {
    // Error and warnings are both compared in full for each case, so an unexpected warning fails
    // the test as surely as a missing one.
    const MaskCheck check = CheckMasks(c.masks, true);
    EXPECT_EQ(check.error, c.error) << Utf16ToUtf8(c.masks);
    EXPECT_EQ(check.warnings, c.warnings) << Utf16ToUtf8(c.masks);
  }
}

// The program itself, on a small tree: a64.dll (x64), sub/b32.dll (x86), notes.txt.
class ArgumentsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folders.
    // Tests within one process share the name, so each must start from an empty folder.
    root_ = fs::temp_directory_path() / ("quillon-args-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The tree is one level below root_, so reports and scripts that tests write into root_ are
    // not among the files scanned.
    fs::create_directories(Tree() / "sub");
    test::WriteBytes(Tree() / "a64.dll", test::BuiltImage({}));
    test::ImageSpec x86;
    x86.machine = 0x014c;
    x86.dll = true;
    test::WriteBytes(Tree() / "sub" / "b32.dll", test::BuiltImage(x86));
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // scan reads it. Its four bytes are the size the cmd.exe test looks for.
    std::ofstream(Tree() / "notes.txt") << "text";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path Tree() const { return root_ / "tree"; }
  // "{tree}" replaced; the cases write paths with '/', made Windows' own there.
  std::string Expand(std::string text) const {
    // The search starts again from the beginning after each replacement, so a text may hold the
    // placeholder more than once; 6 is the length of "{tree}".
    for (std::size_t at; (at = text.find("{tree}")) != std::string::npos;)
      text.replace(at, 6, Tree().string());
#ifdef _WIN32
    // This changes each '/' in the text, not just those of the tree's path. Arguments and expected
    // messages both pass through here, so 'dist/app' becomes 'dist\app' on both sides and they
    // still agree.
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
  }
  // Runs the program with the placeholders filled in and returns its exit status, stdout and
  // stderr. Paths that are already complete may be passed as well, since Expand finds no
  // placeholder in them.
  test::Outcome Run(const std::vector<std::string>& args) const {
    std::vector<std::string> expanded;
    for (const std::string& arg : args) expanded.push_back(Expand(arg));
    return test::RunScan(expanded, root_);
  }
  // A path as TSV and JSON write it: a backslash doubled.
  static std::string Escaped(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == '\\' ? std::string(2, c) : std::string(1, c);
    return out;
  }
  fs::path root_;
};

// Runs the program once for each mistake and compares all of its output. Status 2 marks a run
// refused for its arguments, as against 1 for a scan whose audit failed.
TEST_F(ArgumentsRun, EachMistakeIsOneLineOnStderrWithNothingOnStdout) {
  struct Case {
    std::vector<std::string> args;
    std::string stderrLine;      // without "quillon-scan: " and the line break
    std::string strayFile = {};  // a report file that must not be left behind
  };
  // The tsv fields in the order the message lists them, kept apart because the case that uses them
  // joins them to the start of its message.
  const std::string fields =
      "bits,path,size,created,machine,clr,runs_as,kind,file_version,product_version,"
      "product_name,company,description,flags,imports,load,cannot_start,error,flags_exempt,"
      "signature,signer,issuer,digest,signed_at,assemblies";
  // The single quotes around {tree} in one case belong to the argument itself, hence the doubled
  // quotes in its message. In the cases with a stray file, the junit report could be written and
  // something else is wrong: a second report in a folder that does not exist, or a missing start
  // path. Either way r.xml must not remain.
  const Case cases[] = {
      {{"{tree}", "*.dll;"}, "mask 2 of 2 is empty ('*.dll;')"},
      {{"{tree}", "*.dll;;*.exe"}, "mask 2 of 3 is empty ('*.dll;;*.exe')"},
      {{"{tree}", ""}, "no masks given"},
      {{"*.dll", "dist/app"},
       "mask 1 of 1 ('dist/app') cannot hold '/': did you swap PATH and MASKS?"},
      {{"{tree}", "a|b"}, "mask 1 of 1 ('a|b') cannot hold '|'"},
      {{"{tree}", "[abc"}, "'[abc' is an invalid mask at (5)"},
      {{"*.dll"}, "'*.dll' was not found (it looks like a mask: give PATH first, then MASKS)"},
      {{"*.dll", "*.exe"},
       "'*.dll' was not found (it looks like a mask: did you swap PATH and MASKS?)"},
      {{"{tree}/missing", "*.dll"}, "'{tree}/missing' was not found"},
      {{"'{tree}'", "*.dll"},
       "''{tree}'' was not found (cmd.exe passes single quotes on: use double quotes there)"},
      {{"", "*.dll"}, "PATH is empty"},
      {{"{tree}", "*.dll", "extra"}, "too many arguments: give at most PATH and MASKS"},
      {{"--report", "junit:{tree}/no/such/r.xml", "{tree}"},
       "cannot write the report '{tree}/no/such/r.xml': No such file or directory"},
      // The reports are checked before the scan and after the path, and leave nothing behind.
      {{"--report", "junit:{tree}/r.xml", "--report", "sarif:{tree}/no/r.sarif", "{tree}"},
       "cannot write the report '{tree}/no/r.sarif': No such file or directory",
       "{tree}/r.xml"},
      {{"--report", "junit:{tree}/r.xml", "{tree}/missing"},
       "'{tree}/missing' was not found",
       "{tree}/r.xml"},
      {{"--what", "{tree}"}, "unknown option --what (quillon-scan --help lists them)"},
      {{"-qx", "{tree}"}, "unknown option -x (quillon-scan --help lists them)"},
      {{"-jq", "{tree}"}, "--jobs takes a number of readers from 1 to 1024"},
      {{"--quiet=yes", "{tree}"}, "--quiet takes no value"},
      {{"--expect-machine", "amd64", "{tree}"},
       "unknown machine 'amd64': use x86, x64, arm, arm64, ia64, arm64ec, arm64x or 0x and four "
       "hex digits"},
      {{"--format", "tsv", "--fields", "bits,nope", "{tree}"},
       "unknown field 'nope' for tsv: use " + fields},
      {{"--fields", "bits", "{tree}"},
       "--fields chooses the columns of --format tsv or json, not of the text format"},
      {{"--failures-only", "{tree}"},
       "--failures-only lists the files that fail an audit: give one too (--expect, "
       "--expect-signed, ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Expand(c.stderrLine));
    const test::Outcome got = Run(c.args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    // Equality, not a search: a second line, a warning beside the error or a missing line break
    // fails the case.
    EXPECT_EQ(got.err, "quillon-scan: " + Expand(c.stderrLine) + "\n");
    if (!c.strayFile.empty()) {
      EXPECT_FALSE(fs::exists(Expand(c.strayFile)));
    }
  }
  // No arguments at all: the usage, on stderr.
  const test::Outcome usage = Run({});
  // The same status as for a mistake, although what is printed is the usage: a script that passes
  // no arguments by accident must not see success.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The tests below use the same form.
  EXPECT_EQ(usage.err.rfind("Usage: quillon-scan [OPTIONS] [PATH] [MASKS]\n", 0), 0u) << usage.err;
  EXPECT_NE(usage.err.find("quillon-scan --help tells every option.\n"), std::string::npos)
      << usage.err;
}

TEST_F(ArgumentsRun, WarningsLeaveTheScanRunningOnTheMasksAsTyped) {
  // notes.txt matches the first mask. The second keeps its leading blank and so does not match
  // a64.dll, which is why one file is counted; with the blank trimmed there would be two.
  const test::Outcome blank = Run({"{tree}", "*.txt; a64.dll"});
  EXPECT_EQ(blank.status, 0);
  EXPECT_EQ(
      blank.err,
      "quillon-scan: warning: mask 2 of 2 (' a64.dll') has a blank at its start, so it matches "
      "only names that begin with one (masks are taken as typed); did you mean 'a64.dll'?\n");
  EXPECT_NE(blank.out.find("*** Total files scanned = 1 ***"), std::string::npos) << blank.out;
  // The comma is part of the one mask and no name in the tree holds a comma, so nothing is
  // scanned; the run still ends with status 0, as a warning is not a mistake.
  const test::Outcome comma = Run({"{tree}", "*.dll,*.txt"});
  EXPECT_EQ(comma.status, 0);
  // The start of the warning is enough here, as its whole wording is compared in the mask test
  // above.
  EXPECT_NE(comma.err.find("quillon-scan: warning: '*.dll,*.txt' is one mask"), std::string::npos)
      << comma.err;
  EXPECT_NE(comma.out.find("*** Total files scanned = 0 ***"), std::string::npos) << comma.out;
}

// A file named as the start path is read as the scan reads a file it finds: the same facts,
// the same audits; the masks are not applied to it.
TEST_F(ArgumentsRun, AFileAsThePathIsCheckedAlone) {
  // The same file reached in two ways: named as the path, and found by walking its folder with a
  // mask that fits it alone. Equal output, header included, shows that both ways report the same
  // facts.
  const test::Outcome alone = Run({"--format", "tsv", "{tree}/sub/b32.dll"});
  const test::Outcome found = Run({"--format", "tsv", "{tree}/sub", "b32.dll"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, found.out);
  // The two tabs in a row enclose the empty clr column, as this image has no value there.
  EXPECT_NE(alone.out.find("\tx86\t\t32\tdll\t"), std::string::npos)
      << alone.out;  // machine, clr, runs_as, kind
  const test::Outcome text = Run({"{tree}/sub/b32.dll"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out.rfind("32bits - " + Expand("{tree}/sub/b32.dll") + " - ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("\n*** Total files scanned = 1 ***\n*** "), std::string::npos)
      << text.out;
  // The mask *.exe does not fit b32.dll, which brings a note but neither skips the file nor stops
  // the run. Status 1 therefore comes from the audit: a 32-bit file where 64 was expected.
  const test::Outcome audit = Run({"--expect", "64", "{tree}/sub/b32.dll", "*.exe"});
  EXPECT_EQ(audit.status, 1);
  EXPECT_NE(
      audit.err.find("quillon-scan: note: '" + Expand("{tree}/sub/b32.dll") +
                     "' does not match the masks; a file given as PATH is checked all the same\n"),
      std::string::npos)
      << audit.err;
  EXPECT_NE(audit.err.find("expected 64bits; found 1 x 32bits"), std::string::npos) << audit.err;
}

TEST_F(ArgumentsRun, FieldsChooseColumnsAndKeysInTheOrderGiven) {
  // The path is escaped because it is compared with raw tsv and json text; where paths hold no
  // backslash this changes nothing.
  const std::string path = Escaped(Expand("{tree}/a64.dll"));
  // The mask leaves one file, so the whole output can be compared. The fields are given in another
  // order than the full list has them, and in yet another for json below, to show that the order
  // typed decides.
  const test::Outcome tsv =
      Run({"--format", "tsv", "--fields", "path,bits,machine", "{tree}", "a64.dll"});
  EXPECT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out, "path\tbits\tmachine\n" + path + "\t64\tx64\n");
  const test::Outcome json =
      Run({"--format", "json", "--fields", "machine,bits,path", "{tree}", "a64.dll"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[\n{\"machine\":\"x64\",\"bits\":64,\"path\":\"" + path + "\"}\n]\n");
}

// Only what fails is listed, in each format; the reports still hold every file checked.
TEST_F(ArgumentsRun, FailuresOnlyListsWhatFailsAnAudit) {
  const std::string report = (root_ / "junit.xml").string();
  // For the text format, out is just the beginning of the expected output; for tsv and json it is
  // all of it.
  struct Case {
    std::vector<std::string> format;
    std::string out;
  };
  const std::string b32 = Expand("{tree}/sub/b32.dll");
  const Case cases[] = {
      {{}, "32bits - " + b32 + " - "},
      {{"--format", "tsv", "--fields", "path"}, "path\n" + Escaped(b32) + "\n"},
      {{"--format", "json", "--fields", "path"}, "[\n{\"path\":\"" + Escaped(b32) + "\"}\n]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.format;
    // This list ends with --report, so the next argument added must be that option's value; moving
    // the lines below would hand it the wrong one.
    for (const char* arg : {"--expect", "64", "--failures-only", "--report"}) args.push_back(arg);
    args.push_back("junit:" + report);
    args.push_back("{tree}");
    args.push_back("*.dll");
    const test::Outcome got = Run(args);
    // b32.dll fails --expect 64, which makes the status 1 in each format, whatever is listed.
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_EQ(got.out.find("a64.dll"), std::string::npos) << got.out;
    if (c.format.empty()) {
      EXPECT_EQ(got.out.rfind(c.out, 0), 0u) << got.out;
      // The total counts a64.dll too, though it passes and is not listed: the option narrows the
      // listing, not the scan.
      EXPECT_NE(got.out.find("\n*** Total files scanned = 2 ***\n"), std::string::npos) << got.out;
    } else {
      EXPECT_EQ(got.out, c.out);
    }
    // Two tests and one failure: both dlls are in the report, while notes.txt is left out by the
    // mask.
    EXPECT_NE(test::Slurp(report).find("tests=\"2\" failures=\"1\""), std::string::npos)
        << test::Slurp(report);
  }
}

// One version everywhere: --version says what the SARIF report names as the tool's version.
TEST_F(ArgumentsRun, VersionIsTheReportsVersion) {
  const test::Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  ASSERT_EQ(version.out.rfind("quillon-scan ", 0), 0u) << version.out;
  // "quillon-scan " has 13 characters and the line break is one more, hence 14. For "quillon-scan
  // 1.2" and its line break the size is 17, so 3 characters are taken from position 13: "1.2". The
  // assertion above stops the test if the prefix is missing, since the positions would then mean
  // nothing.
  const std::string number = version.out.substr(13, version.out.size() - 14);
  EXPECT_FALSE(number.empty());
  const std::string sarif = (root_ / "r.sarif").string();
  // a64.dll meets --expect 64, so the status is 0, and the report is still written with the tool's
  // name and version.
  EXPECT_EQ(Run({"--expect", "64", "--report", "sarif:" + sarif, "{tree}", "a64.dll"}).status, 0);
  EXPECT_NE(test::Slurp(sarif).find("\"name\": \"quillon-scan\", \"version\": \"" + number + "\""),
            std::string::npos)
      << test::Slurp(sarif);
}

#ifdef _WIN32
// Run as people run it on Windows: from cmd.exe (a batch file here), with double-quoted
// arguments, /? for help and %ERRORLEVEL% for the exit status.
TEST_F(ArgumentsRun, WindowsConventionsUnderCmd) {
  // The quotes keep a path with blanks in one piece when cmd.exe splits the line; the tree below
  // needs them for the same reason.
  const std::string exe = "\"" + std::string(QUILLON_SCAN) + "\"";
  const std::string tree = "\"" + Tree().string() + "\"";
  std::string slashed = Tree().string();
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const fs::path script = root_ / "run.cmd";
  // Each run is followed by an echo of its status on a line of its own, because cmd.exe fills in
  // %ERRORLEVEL% as it reads a line, before running it. The runs meant to fail send stderr to NUL,
  // as their messages are not looked at here. The stream is a temporary, so the script is closed
  // before it is started.
  std::ofstream(script) << "@echo off\r\n"
                        << exe << " /?\r\necho status=%ERRORLEVEL%\r\n"
                        << exe << " " << tree << " \"*.dll;*.txt\"\r\necho status=%ERRORLEVEL%\r\n"
                        << exe << " --expect 64 " << tree
                        << " \"*.dll\" 2>NUL\r\necho status=%ERRORLEVEL%\r\n"
                        << exe << " " << tree << " \"*.dll;\" 2>NUL\r\necho status=%ERRORLEVEL%\r\n"
                        << exe << " \"" << slashed << "\" a64.dll\r\necho status=%ERRORLEVEL%\r\n";
  FILE* pipe = ::popen(("\"" + script.string() + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  // Without the carriage returns the searches below can end in a plain line break, and the
  // statuses read as bare numbers.
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  // The exit statuses in order: help, a scan, a failed audit, a mistake, a scan.
  std::vector<std::string> statuses;
  // 7 is the length of "status=". The digits run from there to the line break, so "status=0" gives
  // "0", and the next search starts behind the word just found.
  for (std::size_t at = 0; (at = out.find("status=", at)) != std::string::npos; at += 7)
    statuses.push_back(out.substr(at + 7, out.find('\n', at) - at - 7));
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "0", "1", "2", "0"})) << out;
  // The help's examples are for cmd.exe and PowerShell: double quotes, Windows paths.
  EXPECT_NE(out.find("Usage: quillon-scan"), std::string::npos) << out;
  // This example and the absence of single-quoted masks below belong together: cmd.exe does not
  // treat single quotes as quotes, so help that showed them would lead its readers to masks that
  // match nothing.
  EXPECT_NE(out.find("quillon-scan \"C:\\Program Files\\App\" \"*.dll;*.exe\"\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("'*.dll"), std::string::npos) << out;
  // Double-quoted masks reach the program without their quotes.
  EXPECT_NE(out.find("32bits - " + Tree().string() + "\\sub\\b32.dll - "), std::string::npos)
      << out;
  // A file that is not a program image is listed with -1 bits. It appears only if *.txt arrived as
  // a mask of its own, without the closing quote.
  EXPECT_NE(out.find("-1bits - " + Tree().string() + "\\notes.txt - 4 bytes - "), std::string::npos)
      << out;
  // A start path written with '/' walks, and is shown, with Windows' separators.
  EXPECT_NE(out.find("64bits - " + Tree().string() + "\\a64.dll - "), std::string::npos) << out;
  // The earlier walk of the same tree also prints the a64.dll line, so it is the absence of the
  // slashed spelling that shows the last run's path was converted.
  EXPECT_EQ(out.find(slashed), std::string::npos) << out;
  // Started through Run and not from the batch file, so -? is checked as a plain argument beside
  // the /? above.
  const test::Outcome help = Run({"-?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quillon-scan", 0), 0u) << help.out;
}
#endif

}  // namespace
}  // namespace quillon::cli
