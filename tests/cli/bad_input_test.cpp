// quillon-scan against trees a hostile or unlucky user could hand it: each case builds its tree
// in a temporary folder, runs the program and checks the exit status, the lines and stderr.
// Most are POSIX file-system cases (line breaks and undecodable bytes in names, FIFOs,
// permissions, /proc, /dev/full, links), kept out of the Windows build case by case.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_scan.h"

namespace {

namespace fs = std::filesystem;

// Checks what the scanner reports for awkward trees, using fake images that hold little more than
// the header bytes needed to tell 32 from 64 bits. Most situations are rows of one table: a single
// loop empties the tree, lets the row fill it, puts the real path into arguments and expected
// texts, and compares the result. Two further tests keep a second thread at work on the tree while
// the scan runs. The fixture keeps the scanned tree one level below its root, so scratch files can
// lie beside it unseen. Image stores the magic low byte first at offsets 88 and 89 (0x40 + 24 and
// 25), so its size must be at least 90.
std::string Image(int magic, std::size_t size = 256) {
  std::string b(size, '\0');
  b[0] = 'M', b[1] = 'Z', b[60] = 0x40, b[0x40] = 'P', b[0x41] = 'E';
  b[0x40 + 24] = static_cast<char>(magic & 0xFF), b[0x40 + 25] = static_cast<char>(magic >> 8);
  return b;
}
constexpr int kPe32 = 0x010B, kPe32Plus = 0x020B;

// The stream is a temporary, so it is flushed and closed before the function returns and a scan
// started next sees the whole file. Binary mode keeps Windows from widening line feeds, which
// would change the sizes the tests expect. The parent folder must already exist.
void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

using quillon::test::Outcome;
using quillon::test::RunOptions;
using quillon::test::RunScan;
using quillon::test::Slurp;

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's trees; tests
    // within one process reuse the path, so whatever is left there is removed first.
    root_ = fs::temp_directory_path() / ("quillon-bad-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The ordinary user must be able to reach the tree for the permission cases.
    fs::permissions(root_, fs::perms::all);
  }
  void TearDown() override {
    // Folders made unreadable must be opened up again to be removed.
    std::error_code ec;
    // The iterator stands on a folder before it descends, so adding the owner's bits here lets the
    // following increment enter it. Links are skipped because changing permissions would follow
    // them to their target.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path Tree() const { return root_ / "tree"; }
  fs::path root_;
};

struct Case {
  const char* name;
  std::function<void(const fs::path& tree)> build;
  // Must not be empty, as the loop reads the first element. A row for another format has to put
  // --format first, or its output is held to the text format's line check.
  std::vector<std::string> args;  // "{tree}" stands for the tree's path
  int status;
  std::vector<std::string> stdoutHas = {};  // "{tree}" as above
  // Compared as written: unlike stdoutHas, a "{tree}" in here is not expanded.
  std::vector<std::string> stdoutHasNot = {};
  // Left empty, stderr is not checked, though it is still printed when the status differs.
  std::string stderrHas = {};
  RunOptions options = {};
};

// Replaces each "{tree}" (6 characters), searching again from the start every time, so the tree's
// own path must not contain that text or the loop would not end.
std::string Expand(std::string text, const std::string& tree) {
  for (std::size_t at; (at = text.find("{tree}")) != std::string::npos;) text.replace(at, 6, tree);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '/', '\\');  // the cases write paths with '/'
#endif
  return text;
}

TEST_F(BadInput, Table) {
  // U+FFFD, the replacement character, in UTF-8: what the readable formats show for a line break,
  // a control or an undecodable byte.
  const std::string shownFffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
#ifndef _WIN32
      // Names Windows does not allow (line breaks, controls, bytes, case twins), permissions
      // that Windows does not keep in mode bits, and /dev/full.
      {"a name cannot forge a line",
       [](const fs::path& t) {
         // Folders named to continue the forged line: evil⏎64bits - /opt/app/safe.dll - ...
         const fs::path file = t / "evil\n64bits - " / "opt" / "app" /
                               "safe.dll - 512 bytes - 2021-01-01 00:00\nx.dll";
         fs::create_directories(file.parent_path());
         Write(file, Image(kPe32));
       },
       {"{tree}", "*.dll"},
       0,
       {"32bits - {tree}/evil" + shownFffd +
            "64bits - /opt/app/safe.dll - 512 bytes - 2021-01-01 00:00" + shownFffd +
            "x.dll - 256 bytes - ",
        "*** Total files scanned = 1 ***"},
       {"\n64bits"}},
      {"an escape byte does not reach the terminal",
       [](const fs::path& t) { Write(t / "a\x1b[2Jb.dll", Image(kPe32)); },
       {"{tree}", "*.dll"},
       0,
       {"{tree}/a" + shownFffd + "[2Jb.dll"},
       {"\x1b"}},
      {"names that only compare equal are different files",
       [](const fs::path& t) {
         // Pairs that a linguistic comparison may treat as equal: composed and decomposed é, z and
         // its full-width form, a name with and without a control character, and two cases of one
         // word. A total of 8 proves that none was merged as a duplicate. The literal is split
         // after \x01 because a hex escape would otherwise swallow the b.
         for (const char* name :
              {"caf\xC3\xA9.dll", "cafe\xCC\x81.dll", "z.dll", "\xEF\xBD\x9A.dll", "ab.dll",
               "a\x01"
               "b.dll",
               "Foo.dll", "foo.dll"})
           Write(t / name, Image(kPe32Plus));
       },
       {"{tree}", "*.dll"},
       0,
       {"{tree}/Foo.dll", "{tree}/foo.dll", "{tree}/caf\xC3\xA9.dll", "{tree}/cafe\xCC\x81.dll",
        "*** Total files scanned = 8 ***"}},
      {"a start folder whose name is not UTF-8, as JSON",
       [](const fs::path& t) {
         // A lone E9 opens a multi-byte sequence in UTF-8 that nothing completes, so the start
         // path itself cannot be decoded.
         fs::create_directory(t / "caf\xE9");
         Write(t / "caf\xE9" / "x\xFF.dll", Image(kPe32Plus));
       },
       {"--format", "json", "{tree}/caf\xE9", "*.dll"},
       0,
       {"\"path\":\"{tree}/caf" + shownFffd + "/x" + shownFffd + ".dll\"", "\"path_bytes\":\""}},
      {"the same start as TSV: the exact bytes, those that are not UTF-8 as \\xHH",
       [](const fs::path& t) {
         fs::create_directory(t / "caf\xE9");
         // One name mixes both kinds: FF and 9B are invalid here and must come out as \xff and
         // \x9b, while C3 A9 is a proper é and must stay as it is.
         Write(t / "caf\xE9" / "x\xFF\x9B[2J\xC3\xA9.dll", Image(kPe32Plus));
       },
       {"--format", "tsv", "{tree}/caf\xE9", "*.dll"},
       0,
       {"64\t{tree}/caf\\xe9/x\\xff\\x9b[2J\xC3\xA9.dll\t256\t"},
       {"\x9B", "\xFF"}},
      {"an unreadable folder makes the audit incomplete",
       [](const fs::path& t) {
         fs::create_directories(t / "locked");
         fs::create_directories(t / "open");
         Write(t / "locked" / "x86.dll", Image(kPe32));
         Write(t / "open" / "x64.dll", Image(kPe32Plus));
         // Comes last, since nothing could be written into the folder afterwards by an ordinary
         // user. The 32-bit image inside would break --expect 64 if it were seen; status 3 reports
         // the gap instead of passing on the one file that was readable.
         fs::permissions(t / "locked", fs::perms::none);
       },
       {"--expect", "64", "{tree}", "*.dll"},
       3,
       {"64bits - {tree}/open/x64.dll"},
       {},
       "quillon-scan: cannot list '{tree}/locked': Permission denied\n"
       "quillon-scan: 1 folder could not be listed: the list is incomplete\n",
       {true, ""}},
      {"the same with --allow-unreadable",
       [](const fs::path& t) {
         fs::create_directories(t / "locked");
         Write(t / "locked" / "x86.dll", Image(kPe32));
         fs::permissions(t / "locked", fs::perms::none);
       },
       // Nothing is listed: without --allow-empty the audit would fail for checking nothing.
       {"--allow-unreadable", "--allow-empty", "--expect", "64", "{tree}", "*.dll"},
       0,
       {"*** Total files scanned = 0 ***"},
       {},
       "cannot list '{tree}/locked'",
       {true, ""}},
      {"a start folder that can be entered but not listed",
       [](const fs::path& t) {
         fs::create_directories(t / "enter");
         Write(t / "enter" / "x.dll", Image(kPe32));
         // Mode 0311: search permission without read permission, so paths through the folder
         // resolve but its entries cannot be enumerated.
         fs::permissions(t / "enter", fs::perms::owner_write | fs::perms::owner_exec |
                                          fs::perms::group_exec | fs::perms::others_exec);
       },
       {"{tree}/enter", "*.dll"},
       3,
       {"*** Total files scanned = 0 ***"},
       {},
       "cannot list '{tree}/enter': Permission denied",
       {true, ""}},
      {"a folder that can be read but not entered is a gap too",
       [](const fs::path& t) {
         fs::create_directories(t / "listonly" / "sub");
         fs::create_directories(t / "open");
         Write(t / "listonly" / "x86.dll", Image(kPe32));
         Write(t / "open" / "x64.dll", Image(kPe32Plus));
         // Mode 0644, the reverse: the names can be listed, but without search permission nothing
         // below can be opened. The total of 1 shows that x86.dll is reported as a gap and not
         // counted as a scanned file.
         fs::permissions(t / "listonly", fs::perms::owner_read | fs::perms::group_read |
                                             fs::perms::others_read | fs::perms::owner_write);
       },
       {"--expect", "64", "{tree}", "*.dll"},
       3,
       {"64bits - {tree}/open/x64.dll", "*** Total files scanned = 1 ***"},
       {},
       "quillon-scan: cannot list '{tree}/listonly': Permission denied: its files cannot be "
       "opened\n",
       {true, ""}},
      {"output to a full disk",
       [](const fs::path& t) { Write(t / "a.dll", Image(kPe32)); },
       {"{tree}", "*.dll"},
       2,
       {},
       {},
       "quillon-scan: cannot write the output: No space left on device\n",
       {false, "/dev/full"}},
#endif
      {"an empty mask text, even for a missing path",
       [](const fs::path&) {},
       {"{tree}/missing", ""},
       2,
       {},
       {},
       "quillon-scan: no masks given\n"},
#ifndef _WIN32
      // /proc, and links, which under Wine only the host makes (tests/core/win32 has their
      // cases).
      {"a start in /proc ends",
       [](const fs::path&) {},
       {"--allow-unreadable", "-q", "/proc", "*.dll"},
       0,
       {"*** Total files scanned = 0 ***"}},
      {"link cycles and dangling links",
       [](const fs::path& t) {
         fs::create_directories(t / "a");
         // The target is relative to the link's own folder, so a/loop leads back to the tree; a
         // walk that followed it would meet a/x.dll again and again. The dangling gone.dll matches
         // the mask yet must not be counted.
         fs::create_directory_symlink("..", t / "a" / "loop");
         fs::create_symlink(t / "nothing-there", t / "gone.dll");
         Write(t / "a" / "x.dll", Image(kPe32));
       },
       {"{tree}", "*.dll"},
       0,
       {"32bits - {tree}/a/x.dll", "*** Total files scanned = 1 ***"}},
#endif
      {"a 5 GiB sparse file and cut headers",
       [](const fs::path& t) {
         Write(t / "big.dll", Image(kPe32Plus));
         // Growing the file keeps the header and leaves a hole, so hardly any disk space is used.
         // 5 << 30 is 5368709120, more than 32 bits hold, which catches a truncated size; the ull
         // suffix keeps the shift itself from overflowing.
         fs::resize_file(t / "big.dll", 5ull << 30);
         Write(t / "mz.dll", "MZ");
         // 84 bytes keep the PE signature but end before the magic at offset 88, so the bitness is
         // unknown and shows as -1.
         Write(t / "cut.dll", Image(kPe32Plus).substr(0, 0x40 + 20));
       },
       {"{tree}", "*.dll"},
       0,
       {"64bits - {tree}/big.dll - 5368709120 bytes - ", "-1bits - {tree}/cut.dll - 84 bytes - ",
        "-1bits - {tree}/mz.dll - 2 bytes - "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty tree, so its expected total counts its own files alone.
    fs::remove_all(Tree());
    fs::create_directory(Tree());
    // Set explicitly because the process's umask may have taken bits away when the folder was
    // created.
    fs::permissions(Tree(), fs::perms::all);
    c.build(Tree());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, Tree().string()));
    const Outcome got = RunScan(args, root_, c.options);
    EXPECT_EQ(got.status, c.status) << got.err;
    for (const std::string& part : c.stdoutHas)
      EXPECT_NE(got.out.find(Expand(part, Tree().string())), std::string::npos)
          << "missing: " << Expand(part, Tree().string()) << "\nin:\n"
          << got.out;
    for (const std::string& part : c.stdoutHasNot)
      EXPECT_EQ(got.out.find(part), std::string::npos) << got.out;
    if (!c.stderrHas.empty()) {
      EXPECT_NE(got.err.find(Expand(c.stderrHas, Tree().string())), std::string::npos) << got.err;
    }
    // Whatever the case, every line of the text format is one of its own kind.
    if (c.args.front() != "--format")
      for (std::size_t at = 0, end; (end = got.out.find('\n', at)) != std::string::npos;
           at = end + 1) {
        const std::string line = got.out.substr(at, end - at);
        // rfind with position 0 tests for a prefix. A forged "64bits - " line would satisfy this
        // check too, so the row about forging also forbids that text at a line start.
        EXPECT_TRUE(line.find("bits - ") != std::string::npos || line.rfind("*** ", 0) == 0)
            << line;
      }
  }
}

#ifndef _WIN32
TEST_F(BadInput, AFifoIsNotOpenedEvenWithAWriterWaiting) {
  fs::create_directory(Tree());
  const fs::path fifo = Tree() / "pipe.dll";
  // Asserted, because without the FIFO the writer's open would fail at once and set the flag,
  // blaming the scan.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // A writer blocks in open until a reader opens the FIFO: the scan must not release it.
  std::atomic<bool> released{false};
  std::thread writer([&] {
    // Returns only once some reader has opened the other end, so the flag set after it records
    // whether that happened.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    released = true;
    if (fd >= 0) ::close(fd);
  });
  const Outcome got = RunScan({Tree().string(), "*.dll"}, root_);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("-1bits - " + fifo.string() + " - 0 bytes - "), std::string::npos)
      << got.out;
  // If the scan did open the FIFO, the writer needs a moment to wake up and set the flag; checking
  // at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load());
  // Let the writer go: open for reading, which its open waits for.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The reader stays open until the join is done, so the writer gets through even if it had not
  // yet reached its open. Joining before the reader was opened would wait forever.
  writer.join();
  if (reader >= 0) ::close(reader);
}
#endif

// A correct answer pairs 32 bits with 300 bytes or 64 bits with 700; a mixture such as 32 bits
// with 700 bytes would mean that header and size came from different files.
TEST_F(BadInput, AFileReplacedWhileItIsReadGivesOneVersionsFacts) {
  fs::create_directory(Tree());
  // Two versions told apart by both their header and their size; renames swap them in.
  const std::string small32 = Image(kPe32, 300), large64 = Image(kPe32Plus, 700);
  Write(Tree() / "x.dll", small32);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop; ++i) {
      // Written beside the tree, so the scan never meets a half-written file, and under the same
      // root, so the rename stays a plain swap.
      const fs::path next = root_ / "next.tmp";
      // Round 0 writes the 64-bit version, since x.dll starts as the 32-bit one; after that the
      // versions alternate.
      Write(next, i % 2 ? small32 : large64);
      std::error_code ec;
      // The error code form matters on this thread: a thrown exception would end the whole
      // process. A rename that fails is simply followed by the next round.
      fs::rename(next, Tree() / "x.dll", ec);
    }
  });
  for (int run = 0; run < 20; ++run) {
    const Outcome got = RunScan({Tree().string(), "x.dll"}, root_);
    ASSERT_EQ(got.status, 0) << got.err;
    const bool small = got.out.find("32bits - " + (Tree() / "x.dll").string() + " - 300 bytes") !=
                       std::string::npos;
    const bool large = got.out.find("64bits - " + (Tree() / "x.dll").string() + " - 700 bytes") !=
                       std::string::npos;
    EXPECT_TRUE(small || large) << got.out;
  }
  // Must precede the join, as the thread loops until it sees the flag.
  stop = true;
  churn.join();
}

}  // namespace
