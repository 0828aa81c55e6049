// Details of a file (app/details_reader.h): a line's file found from the box, every fact read
// again from disk in the field table's order, a file gone or changed since its line, and the
// worker that hands only the latest request's facts to the UI thread.
#include "app/details_reader.h"

#include <gtest/gtest.h>

#include <set>

#include "app/step_queue.h"
#include "scan/record_fields.h"
#include "scan/file_facts.h"
#include "test_support.h"
#include "text/result_lines.h"
#include "text/text.h"
#include "verify/signature.h"

namespace quillon {
namespace {

using Facts = std::vector<std::pair<std::string, std::u16string>>;

// Keeps only the name and value of each fact, in the order given and with repeats left in, so a
// reordered or doubled fact still shows as a difference.
Facts Plain(const std::vector<RecordFact>& facts) {
  Facts plain;
  for (const RecordFact& fact : facts) plain.emplace_back(fact.name, fact.value);
  return plain;
}

// Puts the facts into one UTF-8 text, so a failed comparison prints both lists readably instead of
// as UTF-16 pairs. A value holding line breaks, such as imports, simply runs over several lines.
std::string Shown(const Facts& facts) {
  std::string text;
  for (const auto& [name, value] : facts) text += name + ": " + Utf16ToUtf8(value) + "\n";
  return text;
}

// A path may hold " - " and even a whole size and stamp, so a line can't be split at the first
// separators that fit. In the second case the bitness ends at the first " - ", but the size is the
// last one, 7; the "5 bytes" before it belongs to the path.
TEST(ParseFileLine, Table) {
  struct Case {
    const char* name;
    std::u16string line;
    std::optional<ParsedFileLine> parsed;
  };
  const Case cases[] = {
      {"plain", u"64bits - /a/b.dll - 1234 bytes - 2024-01-02 03:04",
       ParsedFileLine{64, u"/a/b.dll", 1234}},
      {"a path holding the separators",
       u"32bits - /a - 5 bytes - 2024-01-02 03:04/x - y.exe - 7 bytes - 2024-01-02 03:04",
       ParsedFileLine{32, u"/a - 5 bytes - 2024-01-02 03:04/x - y.exe", 7}},
      {"not an image, size unknown", u"-1bits - C:\\x.txt - -1 bytes - 1601-01-01 00:00",
       ParsedFileLine{-1, u"C:\\x.txt", -1}},
      {"a package entry", u"64bits - /d/p.zip!/lib/a.dll - 9 bytes - 2024-01-02 03:04",
       ParsedFileLine{64, u"/d/p.zip!/lib/a.dll", 9}},
      {"the summary", u"*** Total files scanned = 3 ***", std::nullopt},
      {"no path", u"64bits -  - 9 bytes - 2024-01-02 03:04", std::nullopt},
      {"a stamp cut short", u"64bits - /a.dll - 9 bytes - 2024-01-02 03:", std::nullopt},
      {"a size that is no number", u"64bits - /a.dll - 9x bytes - 2024-01-02 03:04", std::nullopt},
      {"empty", u"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseFileLine(c.line);
    // This has to end the test on a mismatch, because the checks below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->bitnessCode, c.parsed->bitnessCode) << c.name;
    EXPECT_EQ(parsed->pathText, c.parsed->pathText) << c.name;
    EXPECT_EQ(parsed->size, c.parsed->size) << c.name;
  }
}

// Gives each test its own directory with an executable, a DLL beside it and a text file. The names
// gone.dll, deeper.dll, later.dll and gone.exe must stay absent from it, since the tests expect
// them to be reported as missing.
class FileDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ImageSpec app;
    // One import of each kind: a system DLL, one that lies beside the executable and one that is
    // nowhere. The helper in turn imports deeper.dll, so the break in the chain sits one level
    // below app.exe.
    app.imports = {"KERNEL32.dll", "helper.dll", "gone.dll"};
    app.delayImports = {"later.dll"};
    app.productVersion = std::array<std::uint16_t, 4>{1, 2, 3, 4};
    test::WriteBytes(dir_ / "app.exe", test::BuiltImage(app));
    test::ImageSpec helper;
    helper.dll = true;
    helper.imports = {"deeper.dll"};
    test::WriteBytes(dir_ / "helper.dll", test::BuiltImage(helper));
    // Five bytes; the sizes 4 and 5 in the tests below depend on this text.
    test::WriteText(dir_ / "notes.txt", "hello");
  }
  // The size stands for what the scan's line gave and is held against the file on disk. Tests that
  // don't look at sizes leave it at -1, the value a line has for an unknown size.
  DetailsTarget Target(const char* name, std::int64_t size = -1) const {
    return {PathToText(dir_ / name), {}, size};
  }
  // What the record of the file gives, read as a scan reads it: the line's own facts.
  FileRecord Scanned(const char* name) const {
    FoundFile file;
    file.path = (dir_ / name).native();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the record is still returned as it stands.
    EXPECT_TRUE(ReadFoundRecord(file));
    return file.record;
  }
  test::TempDir dir_;
};

TEST_F(FileDetailsTest, AnImageHasEveryFactInTheTablesOrder) {
  std::string error;
  const auto verifier = SignatureVerifier::Create({}, error);
  ASSERT_NE(verifier, nullptr) << error;
  // The size comes from the file itself, so target and disk agree and no status fact is put before
  // the bits.
  const FileRecord scanned = Scanned("app.exe");
  const FileDetails details = ReadFileDetails(Target("app.exe", scanned.size), verifier.get());
  // The order matters as much as the values. Under cannot_start the helper's missing import is
  // named, with the way it was reached, although gone.dll is missing as well; the delay import
  // later.dll is listed as missing but not given as a reason.
  const Facts expected = {
      {"bits", u"64"},
      {"path", PathToText(dir_ / "app.exe")},
      {"size", Decimal(scanned.size)},
      {"created", Utf8ToUtf16(IsoLocalTime(scanned))},
      {"machine", u"x64"},
      {"runs_as", u"64"},
      {"kind", u"exe"},
      {"file_version", u"1.2.3.4"},
      {"product_version", u"1.2.3.4"},
      {"flags", u"aslr, high_entropy_va, dep"},
      {"imports",
       u"KERNEL32.dll: system\n"
       u"helper.dll: beside (x64), which imports deeper.dll, which is missing\n"
       u"gone.dll: missing"},
      {"delay_imports", u"later.dll: missing"},
      {"cannot_start", u"helper.dll (beside it) imports deeper.dll, which is missing"},
      {"flags_exempt", u"none"},
      {"signature", u"none"},
      {"nested_signatures", u"none"},
      {"assemblies", u"none"},
  };
  EXPECT_EQ(Shown(Plain(details.facts)), Shown(expected));
  // The JSON record names the same fields, in the same order.
  const std::vector<std::string_view> json = FieldSelection::Names(FieldFormat::Json);
  // The index only moves forward, so each fact must stand at or after the place of the one before
  // it. JSON names without a fact here are skipped. Once a name isn't found the index stays at the
  // end, and the facts after it fail too.
  std::size_t at = 0;
  for (const RecordFact& fact : details.facts) {
    while (at < json.size() && json[at] != fact.name) ++at;
    EXPECT_LT(at, json.size()) << fact.name << " is not in JSON's order";
  }
}

TEST_F(FileDetailsTest, GoneChangedAndNotAnImage) {
  struct Case {
    const char* name;
    DetailsTarget target;
    Facts leading;  // the first facts
    std::size_t count;
  };
  const FileRecord notes = Scanned("notes.txt");
  // A file that is gone gives two facts, status and path. The text file gives four; with a listed
  // size of 4 against 5 on disk the status comes first and makes it five, and the other facts are
  // still read afresh. The package entry's path is the package, "!", the platform's separator and
  // the name inside.
  const Case cases[] = {
      {"gone",
       Target("gone.exe", 10),
       {{"status", u"no longer there"}, {"path", PathToText(dir_ / "gone.exe")}},
       2},
      {"changed",
       Target("notes.txt", 4),
       {{"status", u"changed since the scan: its line gave 4 bytes"}, {"bits", u"-1"}},
       5},
      {"not an image",
       Target("notes.txt", notes.size),
       {{"bits", u"-1"}, {"path", PathToText(dir_ / "notes.txt")}, {"size", u"5"}},
       4},
      {"a gone entry of a gone package",
       {PathToText(dir_ / "p.zip") + u"!" +
            std::u16string(1, static_cast<char16_t>(std::filesystem::path::preferred_separator)) +
            u"a.dll",
        {},
        3},
       {{"status", u"no longer there"}},
       2},
  };
  for (const Case& c : cases) {
    // No verifier is passed: none of these targets is an image, and the counts below include no
    // signature facts.
    const Facts facts = Plain(ReadFileDetails(c.target, nullptr).facts);
    // Guards the iterator arithmetic below, which would run past the end if fewer facts came back
    // than the case lists.
    ASSERT_GE(facts.size(), c.leading.size()) << c.name << "\n" << Shown(facts);
    EXPECT_EQ(Shown(Facts(facts.begin(), facts.begin() + c.leading.size())), Shown(c.leading))
        << c.name;
    EXPECT_EQ(facts.size(), c.count) << c.name << "\n" << Shown(facts);
  }
}

TEST(RecordFactsText, NameAndValuePerLineListsIndented) {
  const std::vector<RecordFact> facts = {
      {"bits", u"64"}, {"imports", u"a.dll: system\nb.dll: missing"}, {"kind", u"dll"}};
  // The "\n" inside a value becomes the line end passed in. A value of several lines starts below
  // its name, each line indented by two spaces, while a single one stays beside its name.
  EXPECT_EQ(RecordFactsText(facts, u"\r\n"),
            u"bits: 64\r\nimports:\r\n  a.dll: system\r\n  b.dll: missing\r\nkind: dll\r\n");
}

// A view over a real scan's box, for DetailsTargetOf.
class BoxView final : public ScanView {
 public:
  explicit BoxView(std::u16string path) : path_(std::move(path)) {}
  std::u16string PathText() const override { return path_; }
  // Matches app.exe and notes.txt but not helper.dll, which is why the scan below gives two file
  // lines and not three.
  std::u16string MaskText() const override { return u"*.exe;*.txt"; }
  void SetScanEnabled(bool) override {}
  void SetPathEnabled(bool) override {}
  void SetAbortVisible(bool) override {}
  void SetStatusText(const std::u16string&) override {}
  void SetIndicator(bool, int) override {}
  void ShowError(const std::u16string&) override {}
  // The one part of the view that does real work: the presenter writes its lines here and the test
  // reads them back.
  LineDocument& Box() override { return box_; }

 private:
  std::u16string path_;
  LineDocument box_;
};

TEST_F(FileDetailsTest, ALinesFileIsFoundFromTheBox) {
  BoxView view(PathToText(dir_.path()));
  // The presenter's steps go into this queue and run only when the test runs it, on the test's own
  // thread. View and queue are declared before the presenter so that they outlive it.
  StepQueue queue;
  ScanPresenter presenter(view, [&](std::function<void()> step) { queue.Push(std::move(step)); });
  presenter.StartScan();
  while (presenter.Scanning()) queue.RunFor(std::chrono::milliseconds(50));
  LineDocument& box = view.Box();
  // A multiset, because the order of the two files doesn't matter but the number of lines without
  // a file does.
  std::multiset<std::u16string> found;
  std::int64_t aFileLine = -1;
  // Goes one line beyond the box at both ends. Two files, the count, the credit and the empty last
  // line make five lines, so -1 to 5 gives the seven entries expected below.
  for (std::int64_t line = -1; line <= box.LineCount(); ++line) {
    const auto target = DetailsTargetOf(presenter, box, line);
    found.insert(target ? target->pathText + u" " + Decimal(target->listedSize) : u"-");
    if (target) aFileLine = line;
  }
  const std::multiset<std::u16string> expected = {
      PathToText(dir_ / "app.exe") + u" " + Decimal(Scanned("app.exe").size),
      PathToText(dir_ / "notes.txt") + u" 5",
      u"-",  // the count
      u"-",  // the credit
      u"-",  // the empty last line
      u"-",  // before the first line
      u"-",  // past the last
  };
  EXPECT_EQ(found, expected);
  // An edited line is the user's text, no longer a file's.
  box.SetCaret({aFileLine, 0});
  // One character at the start of the line is enough to cut its tie to the file, even though the
  // path is still in the text.
  box.InsertText(u"x");
  EXPECT_FALSE(DetailsTargetOf(presenter, box, aFileLine));
  // Without a target the title is the bare word; with one, the file's name is added without its
  // directory.
  EXPECT_EQ(DetailsTitle(nullptr), u"Details");
  const DetailsTarget app = Target("app.exe");
  EXPECT_EQ(DetailsTitle(&app), u"Details - app.exe");
}

TEST_F(FileDetailsTest, TheReaderDeliversTheLatestRequestOnly) {
  StepQueue queue;
  // Queue and list are declared outside the block because the reader's callbacks refer to them,
  // and the queue is run again after the reader is destroyed.
  std::vector<FileDetails> delivered;
  {
    DetailsReader reader([&](std::function<void()> step) { queue.Push(std::move(step)); },
                         [&](FileDetails details) { delivered.push_back(std::move(details)); });
    reader.Request(Target("app.exe"));
    // The number returned here comes back in the details, which is how an answer is matched to its
    // request.
    const std::uint64_t latest = reader.Request(Target("notes.txt"));
    // The queue has to be run while waiting, since an answer reaches the list only through a step
    // pushed there.
    ASSERT_TRUE(test::WaitFor([&] {
      queue.RunAll();
      return !delivered.empty();
    }));
    // Leaves time for a late answer to the first request, which would make the count two.
    queue.RunFor(std::chrono::milliseconds(50));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].request, latest);
    EXPECT_EQ(delivered[0].target.pathText, PathToText(dir_ / "notes.txt"));
    // Cancelled: what is under way or queued is never delivered.
    reader.Request(Target("app.exe"));
    reader.Cancel();
    // This request may or may not be answered before the reader goes, so the final check asks only
    // that app.exe was not delivered.
    reader.Request(Target("gone.exe"));
  }  // destroyed with a request perhaps under way: cancelled and joined
  // Runs steps the reader left behind; they must cope with the reader being gone.
  queue.RunAll();
  for (const FileDetails& details : delivered)
    EXPECT_NE(details.target.pathText, PathToText(dir_ / "app.exe"));
}

}  // namespace
}  // namespace quillon
