#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "scan/file_facts.h"
#include "scan/scan_task.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// One step as a short text; the folder's path shows as "~" and a file line keeps only its
// code and path, listed in name order, since a real folder's entry order is its own. The
// system's separator shows as '/', so one table serves both systems.
std::string Describe(const ScanStep& step, const std::u16string& folder) {
  struct Visitor {
    const std::u16string& folder;
    std::string shorten(std::u16string text) const {
      for (std::size_t at; (at = text.find(folder)) != std::u16string::npos;)
        text.replace(at, folder.size(), u"~");
#ifdef _WIN32
      std::replace(text.begin(), text.end(), u'\\', u'/');
#endif
      return Utf16ToUtf8(text);
    }
    std::string operator()(const StatusStep& s) const { return "Status: " + shorten(s.text); }
    std::string operator()(const ListStep& s) const {
      std::vector<std::string> items;
      for (std::size_t k = 0; k < s.lines.Size(); ++k) {
        const std::u16string line(s.lines.Line(k));
        const std::size_t pathEnd = line.find(u" - ", line.find(u"bits - ") + 7);
        items.push_back(shorten(line.substr(0, pathEnd)));
      }
      std::sort(items.begin(), items.end());
      std::string out = "List:";
      for (const auto& item : items) out += " [" + item + "]";
      return out;
    }
    std::string operator()(const SortStep&) const { return "Sort"; }
    std::string operator()(const CancelledStep&) const { return "Cancelled"; }
    std::string operator()(const ErrorStep& s) const { return "Error: " + shorten(s.text); }
    std::string operator()(const FinalStep&) const { return "Final"; }
  };
  return std::visit(Visitor{folder}, step);
}

// Collects the steps as text; safe to post to from a worker.
class Recorder {
 public:
  explicit Recorder(std::u16string folder) : folder_(std::move(folder)) {}
  StepPoster Poster() {
    return [this](ScanStep step) {
      std::lock_guard lock(mutex_);
      steps_.push_back(Describe(step, folder_));
    };
  }
  std::vector<std::string> Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::u16string folder_;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// a.dll (64-bit), sub/a.dll (32-bit), sub/b.exe (text).
class ScanFixture : public ::testing::Test {
 protected:
  ScanFixture() : folder(PathToText(dir.path())) {
    fs::create_directory(dir / "sub");
    test::WriteBytes(dir / "a.dll", test::Pe32Plus());
    test::WriteBytes(dir / "sub" / "a.dll", test::Pe32());
    test::WriteText(dir / "sub" / "b.exe", "text");
  }
  std::vector<std::string> Run(DirectoryLister& lister, std::u16string_view masks,
                               const std::atomic<bool>& cancel, std::u16string_view path = {}) {
    Recorder recorder(folder);
    RunScan(lister, path.empty() ? folder : path, masks, recorder.Poster(), cancel);
    return recorder.Steps();
  }

  test::TempDir dir;
  std::u16string folder;
};

const std::vector<std::string> kTwoMasks = {
    "Status: Working on mask 1 of 2 : a.dll",
    "List: [32bits - ~/sub/a.dll] [64bits - ~/a.dll]",
    "Sort",
    "Status: Working on mask 2 of 2 : b.exe",
    "List: [-1bits - ~/sub/b.exe]",
    "Sort",
    "Final",
};

TEST_F(ScanFixture, StepsOfWholeScans) {
  struct Case {
    const char* name;
    std::u16string masks;
    std::vector<std::string> expected;
    std::u16string path = {};  // the fixture's folder when empty
  };
  const std::vector<Case> cases = {
      {"two masks", u"a.dll;b.exe", kTwoMasks},
      {"empty mask text: no search at all", u"", {"Final"}},
      {"a mask that finds nothing",
       u"none.dll",
       {"Status: Working on mask 1 of 1 : none.dll", "List:", "Sort", "Final"}},
      {"a control character in a mask shows as U+FFFD in the status",
       u"none\x1b.dll",
       {"Status: Working on mask 1 of 1 : none\xEF\xBF\xBD.dll",
        "Error: Invalid characters in search pattern\n[none\xEF\xBF\xBD.dll]", "Final"}},
      {"a file found by two masks is listed under the first only",
       u"A.DLL;*.dll",
       {"Status: Working on mask 1 of 2 : A.DLL", "List: [32bits - ~/sub/a.dll] [64bits - ~/a.dll]",
        "Sort", "Status: Working on mask 2 of 2 : *.dll", "List:", "Sort", "Final"}},
      {"invalid second mask",
       u"a.dll;[x",
       {"Status: Working on mask 1 of 2 : a.dll", "List: [32bits - ~/sub/a.dll] [64bits - ~/a.dll]",
        "Sort", "Status: Working on mask 2 of 2 : [x", "Error: '[x' is an invalid mask at (3)",
        "Final"}},
      {"trailing semicolon: an empty mask",
       u"b.exe;",
       {"Status: Working on mask 1 of 2 : b.exe", "List: [-1bits - ~/sub/b.exe]", "Sort",
        "Status: Working on mask 2 of 2 : ", "Error: Search pattern is empty", "Final"}},
      {"missing start folder",
       u"a.dll;b.exe",
       {"Status: Working on mask 1 of 2 : a.dll",
        "Error: The specified path was not found\n[~/missing]", "Final"},
       folder + u"/missing"},
  };
  auto lister = MakeSystemLister();
  const std::atomic<bool> notCancelled{false};
  for (const auto& c : cases)
    EXPECT_EQ(Run(*lister, c.masks, notCancelled, c.path), c.expected) << c.name;
}

TEST_F(ScanFixture, CancelPostsOnlyCancelledStepsAndTheFinalOne) {
  struct Case {
    const char* name;
    const char* cancelAt;  // the entry whose listing sets the flag; nullptr: set before the scan
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"cancelled before the scan", nullptr, {"Cancelled", "Cancelled", "Cancelled", "Final"}},
      {"cancelled during the first mask's walk",
       "sub/",
       {"Status: Working on mask 1 of 3 : a.dll", "Cancelled", "Cancelled", "Cancelled", "Final"}},
  };
  for (const auto& c : cases) {
    test::FakeLister lister({{"", {"a.dll", "sub/", "b.exe"}}, {"sub", {"a.dll"}}});
    std::atomic<bool> cancel{c.cancelAt == nullptr};
    lister.onNext = [&](const std::string&, std::string_view entry) {
      if (c.cancelAt != nullptr && entry == c.cancelAt) cancel = true;
    };
    EXPECT_EQ(Run(lister, u"a.dll;b.exe;*.*", cancel), c.expected) << c.name;
  }
}

TEST_F(ScanFixture, TaskOnItsWorkerPostsTheSameSteps) {
  Recorder recorder(folder);
  ScanTask task(folder, u"a.dll;b.exe", recorder.Poster());
  task.Wait();
  EXPECT_EQ(recorder.Steps(), kTwoMasks);
  EXPECT_GE(task.Progress().folders.load(), 2u);  // the start folder and sub
}

TEST_F(ScanFixture, DestroyingARunningTaskCancelsItAndReturns) {
  test::WalkGate gate;
  auto lister =
      std::make_unique<test::FakeLister>(test::FakeLister::Folders{{"", {"a.dll", "b.exe"}}});
  lister->onNext = [&](const std::string&, std::string_view) { gate.Hold(); };
  Recorder recorder(folder);
  auto task =
      std::make_unique<ScanTask>(folder, u"a.dll;b.exe;c", recorder.Poster(), std::move(lister));
  gate.Attach(task.get());
  ASSERT_TRUE(gate.WaitUntilHeld());

  const auto started = std::chrono::steady_clock::now();
  task.reset();  // must cancel the walk it is waiting on, not wait for it to end by itself
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(recorder.Steps(),
            (std::vector<std::string>{"Status: Working on mask 1 of 3 : a.dll", "Cancelled",
                                      "Cancelled", "Cancelled", "Final"}));
}

// The system's lister, calling onEntry on the walk's thread with each entry's name before the
// walk hands it out, so a test changes the tree at a chosen point of the walk.
class HookedLister final : public DirectoryLister {
 public:
  explicit HookedLister(std::function<void(const NativeString&)> onEntry)
      : inner_(MakeSystemLister()), onEntry_(std::move(onEntry)) {}
  OpenedFolder OpenRoot(const fs::path& start) override { return Wrap(inner_->OpenRoot(start)); }

 private:
  class Listing final : public DirectoryListing {
   public:
    Listing(std::unique_ptr<DirectoryListing> inner, HookedLister& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    bool Next(Entry& entry) override {
      if (!inner_->Next(entry)) return false;
      owner_.onEntry_(NativeString(entry.name));
      return true;
    }
    std::u16string Failure() const override { return inner_->Failure(); }
    OpenedFolder OpenChild(NativeStringView name) override {
      return owner_.Wrap(inner_->OpenChild(name));
    }
    DirectoryId Id() const override { return inner_->Id(); }
    std::shared_ptr<const FolderHandle> Folder() override { return inner_->Folder(); }

   private:
    std::unique_ptr<DirectoryListing> inner_;
    HookedLister& owner_;
  };
  OpenedFolder Wrap(OpenedFolder opened) {
    if (opened.listing)
      opened.listing = std::make_unique<Listing>(std::move(opened.listing), *this);
    return opened;
  }
  std::unique_ptr<DirectoryLister> inner_;
  std::function<void(const NativeString&)> onEntry_;
};

// Every step of a scan in full, the lines in the order posted and each record's fields, but
// for the creation times.
std::vector<std::string> Transcript(DirectoryLister& lister, const std::u16string& start,
                                    std::u16string_view masks, std::size_t jobs) {
  std::vector<std::string> steps;
  const std::atomic<bool> cancel{false};
  ScanOptions options;
  options.keepRecords = true;
  options.inspectImages = true;
  options.jobs = jobs;
  RunScan(
      lister, start, masks,
      [&](ScanStep step) {
        if (const auto* list = std::get_if<ListStep>(&step)) {
          steps.push_back("List");
          for (std::size_t k = 0; k < list->lines.Size(); ++k) {
            const FileRecord& r = list->records.at(k);
            // Without the creation time: the files that change are made anew for each run.
            std::string line = Utf16ToUtf8(list->lines.Line(k));
            line.resize(line.rfind(" bytes - "));
            steps.push_back(line + " | " + std::to_string(r.size) + " " +
                            (r.image && r.image->machine ? MachineName(*r.image->machine) : "-"));
          }
        } else {
          steps.push_back(std::to_string(step.index()));
        }
      },
      cancel, nullptr, options);
  return steps;
}

TEST(ScanReaders, AnyNumberOfReadersPostsTheSameSteps) {
  test::TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  for (int i = 0; i < 300; ++i) {
    const fs::path folder = i % 3 == 0   ? dir.path()
                            : i % 3 == 1 ? dir / "sub"
                                         : dir / "sub" / "deeper";
    const std::string name = "f" + std::to_string(i) + ".dll";
    if (i % 5 == 4)
      test::WriteText(folder / name, "not an image");
    else
      test::WriteBytes(folder / name, i % 2 ? test::Pe32() : test::Pe32Plus());
  }
#ifndef _WIN32
  // Names that compare equal but are different files, and links.
  test::WriteBytes(dir / "twin.dll", test::Pe32());
  test::WriteBytes(dir / "TWIN.dll", test::Pe32Plus());
  test::WriteBytes(dir / "caf\xC3\xA9.dll", test::Pe32());
  test::WriteBytes(dir / "cafe\xCC\x81.dll", test::Pe32Plus());
  fs::create_symlink("f1.dll", dir / "link.dll");
  fs::create_symlink("nothing-there.dll", dir / "dangling.dll");
  fs::create_directory_symlink("sub", dir / "sublink");
#endif
  const auto changing = [&] {
    test::WriteBytes(dir / "vanishes.dll", test::Pe32());
    test::WriteBytes(dir / "sub" / "replaced.dll", test::Pe32());
  };
  // While the walk hands them out: one file goes, another is replaced by a newer version.
  const auto onEntry = [&](const NativeString& name) {
    const fs::path entry(name);
    std::error_code ec;
    if (entry == fs::path("vanishes.dll")) fs::remove(dir / "vanishes.dll", ec);
    if (entry == fs::path("replaced.dll")) {
      test::WriteBytes(dir / "sub" / "new.tmp", test::ImageHeader(0x020B, 0x40, 300));
      fs::rename(dir / "sub" / "new.tmp", dir / "sub" / "replaced.dll", ec);
    }
  };
  const std::u16string start = PathToText(dir.path());
  const std::u16string masks = u"*.dll;F1*;twin.dll;*.DLL";
  changing();
  HookedLister first(onEntry);
  const auto one = Transcript(first, start, masks, 1);
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  EXPECT_EQ(joined(one).find("vanishes.dll"), std::string::npos);
  EXPECT_NE(joined(one).find(Utf16ToUtf8(test::Joined(start, u"sub/replaced.dll")) + " - " +
                             std::to_string(test::ImageHeader(0x020B, 0x40, 300).size())),
            std::string::npos)
      << joined(one);
  for (const std::size_t jobs : {2, 3, 8, 32}) {
    changing();
    HookedLister lister(onEntry);
    EXPECT_EQ(joined(Transcript(lister, start, masks, jobs)), joined(one)) << jobs << " readers";
  }
}

#ifndef _WIN32
// The descriptor limit and paths beyond what one call takes, made with POSIX calls; the
// Windows walk's long paths are in win32/search_win32_test.cpp.

// Folders made and removed name by name, relative to open descriptors, so that a tree may be
// deeper and its paths longer than the system takes in one call.
class NameByNameTree {
 public:
  explicit NameByNameTree(const fs::path& root) : root_(root) {}
  ~NameByNameTree() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      RemoveBelow(fd);
      ::close(fd);
    }
  }
  // A chain of folders named names[0], names[1], ... below the root; files[k] is written into
  // folder k when given. Returns the chain's full path.
  fs::path MakeChain(const std::vector<std::string>& names,
                     const std::map<std::size_t, test::Bytes>& files) {
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = root_.native();
    for (std::size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(::mkdirat(fd, names[k].c_str(), 0755), 0) << k;
      const int next = ::openat(fd, names[k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      path += "/" + names[k];
      if (const auto it = files.find(k); it != files.end()) {
        const int file = ::openat(fd, "x.dll", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, it->second.data(), it->second.size()),
                  static_cast<ssize_t>(it->second.size()));
        ::close(file);
      }
    }
    ::close(fd);
    return path;
  }

 private:
  static void RemoveBelow(int fd) {
    DIR* dir = ::fdopendir(::dup(fd));
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") entries.emplace_back(name, d->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto& [name, isDirectory] : entries) {
      if (isDirectory) {
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        RemoveBelow(child);
        ::close(child);
      }
      ::unlinkat(fd, name.c_str(), isDirectory ? AT_REMOVEDIR : 0);
    }
  }
  fs::path root_;
};

// The file lines of one scan; gaps, when asked for, get the folders it could not list.
std::vector<std::string> ListedLines(const std::u16string& start, std::u16string_view masks,
                                     std::size_t jobs = 0, std::vector<ScanGap>* gaps = nullptr) {
  std::vector<std::string> lines;
  std::mutex mutex;
  const std::atomic<bool> cancel{false};
  auto lister = MakeSystemLister();
  ScanOptions options;
  options.jobs = jobs;
  RunScan(
      *lister, start, masks,
      [&](ScanStep step) {
        std::lock_guard lock(mutex);
        if (const auto* list = std::get_if<ListStep>(&step))
          for (std::size_t k = 0; k < list->lines.Size(); ++k)
            lines.push_back(Utf16ToUtf8(list->lines.Line(k)));
        if (auto* final = std::get_if<FinalStep>(&step); final && gaps) *gaps = final->gaps;
      },
      cancel, nullptr, options);
  return lines;
}

// Runs body with the descriptor limit lowered to limit, and puts the old one back.
template <class Body>
void WithDescriptorLimit(rlim_t limit, Body&& body) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  body();
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

std::map<std::string, int> CodesOf(const std::vector<std::string>& lines) {
  std::map<std::string, int> codes;
  for (const auto& line : lines) ++codes[line.substr(0, line.find("bits - "))];
  return codes;
}

TEST(ScanLimits, ATreeDeeperThanTheDescriptorLimitListsEveryFileWithItsCode) {
  test::TempDir dir;
  NameByNameTree tree(dir.path());
  std::map<std::size_t, test::Bytes> files;
  for (std::size_t k = 9; k < 300; k += 10) files[k] = test::Pe32Plus();
  files[299] = test::Pe32();
  tree.MakeChain(std::vector<std::string>(300, "d"), files);

  std::vector<std::string> lines;
  // Far fewer than the tree's levels.
  WithDescriptorLimit(40, [&] { lines = ListedLines(PathToText(dir.path()), u"*.dll"); });

  EXPECT_EQ(CodesOf(lines), (std::map<std::string, int>{{"32", 1}, {"64", 29}}));
}

// Found files once pinned their folders' descriptors until read, and a walk out of
// descriptors waited for readers that waited for it: wide trees and deep chains hung.
TEST(ScanLimits, WideTreesAndDeepChainsEndUnderLowLimitsWithEveryFile) {
  test::TempDir wide;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 20; ++j) {
      const fs::path folder = wide / ("d" + std::to_string(i)) / ("e" + std::to_string(j));
      fs::create_directories(folder);
      test::WriteBytes(folder / "f.dll", test::Pe32Plus());
    }
  test::TempDir deep;
  NameByNameTree chain(deep.path());
  std::map<std::size_t, test::Bytes> files;
  for (std::size_t k = 0; k < 400; ++k) files[k] = test::Pe32Plus();
  chain.MakeChain(std::vector<std::string>(400, "d"), files);

  const struct {
    const char* name;
    std::u16string start;
    int files;
  } shapes[] = {{"wide", PathToText(wide.path()), 600}, {"deep", PathToText(deep.path()), 400}};
  for (const auto& shape : shapes)
    for (const rlim_t limit : {32, 64})
      for (const std::size_t jobs : {1, 8, 32})
        for (int run = 0; run < 3; ++run) {
          std::vector<std::string> lines;
          std::vector<ScanGap> gaps;
          WithDescriptorLimit(
              limit, [&] { lines = ListedLines(shape.start, u"*.dll;x.dll", jobs, &gaps); });
          EXPECT_EQ(CodesOf(lines), (std::map<std::string, int>{{"64", shape.files}}))
              << shape.name << ", limit " << limit << ", " << jobs << " readers";
          EXPECT_TRUE(gaps.empty()) << shape.name << ": " << Utf16ToUtf8(gaps.front().reason);
        }
}

// Folders renamed and swapped while scans run under a low limit: the walk parks and opens
// folders again and readers borrow and reopen them, all while the tree moves. The files of
// the part that never moves are listed by every scan, once; the sanitizer presets run this
// too.
TEST(ScanLimits, FoldersMovingDuringScansLoseNothingThatStays) {
  test::TempDir dir;
  std::set<std::string> stable;
  const auto chain = [&](const fs::path& top, bool keep) {
    fs::path folder = top;
    for (int k = 0; k < 24; ++k) {
      folder /= "d" + std::to_string(k);
      fs::create_directories(folder);
      test::WriteBytes(folder / "f.dll", test::Pe32());
      if (keep) stable.insert((folder / "f.dll").string());
    }
  };
  chain(dir / "stable", true);
  for (int i = 0; i < 20; ++i) {
    test::WriteBytes(dir / "stable" / ("s" + std::to_string(i) + ".dll"), test::Pe32Plus());
    stable.insert((dir / "stable" / ("s" + std::to_string(i) + ".dll")).string());
  }
  chain(dir / "one", false);
  chain(dir / "two", false);

  std::atomic<bool> stop{false};
  std::thread mover([&] {
    std::error_code ec;
    for (int n = 0; !stop; ++n) {
      fs::rename(dir / "one", dir / "swap", ec);
      fs::rename(dir / "two", dir / "one", ec);
      fs::rename(dir / "swap", dir / "two", ec);
      fs::rename(dir / "one" / "d0" / "d1", dir / "two" / "d0" / "moved", ec);
      fs::rename(dir / "two" / "d0" / "moved", dir / "one" / "d0" / "d1", ec);
    }
  });
  for (int run = 0; run < 12; ++run) {
    std::vector<std::string> lines;
    WithDescriptorLimit(
        32, [&] { lines = ListedLines(PathToText(dir.path()), u"*.dll", run % 2 ? 8 : 2); });
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
      const std::size_t from = line.find("bits - ") + 7;
      ++seen[line.substr(from, line.find(" - ", from) - from)];
    }
    for (const std::string& path : stable) EXPECT_EQ(seen[path], 1) << path << ", run " << run;
  }
  stop = true;
  mover.join();
}

TEST(ScanLimits, PathsLongerThanTheSystemTakesAreListedAndMayBeTheStart) {
  test::TempDir dir;
  NameByNameTree tree(dir.path());
  std::vector<std::string> names;
  std::map<std::size_t, test::Bytes> files;
  for (std::size_t k = 0; k < 24; ++k) {
    names.push_back(std::string(249, 'a' + static_cast<char>(k)) + "_");
    files[k] = k % 2 ? test::Pe32() : test::Pe32Plus();
  }
  const fs::path deepest = tree.MakeChain(names, files);
  ASSERT_GT(deepest.native().size(), 6000u);

  const auto lines = ListedLines(PathToText(dir.path()), u"x.dll");
  EXPECT_EQ(CodesOf(lines), (std::map<std::string, int>{{"32", 12}, {"64", 12}}));
  const std::string size = " - " + std::to_string(test::Pe32().size()) + " bytes - ";
  for (const auto& line : lines) EXPECT_NE(line.find(size), std::string::npos) << line;

  // A start folder whose own path is longer than 4,096 bytes.
  const std::string start = deepest.parent_path().parent_path().native();
  ASSERT_GT(start.size(), 4096u);
  const auto below = ListedLines(PathToText(start), u"x.dll");
  ASSERT_EQ(below.size(), 3u);
  EXPECT_EQ(below[0].rfind("32bits - " + start + "/", 0), 0u);
}

// The system's listings, each folder's subfolders given before its files and without the
// folder's descriptor: readers open every folder again, each next one often above the last.
class SubfoldersFirstLister final : public DirectoryLister {
 public:
  OpenedFolder OpenRoot(const fs::path& start) override { return Wrap(inner_->OpenRoot(start)); }

 private:
  class Listing final : public DirectoryListing {
   public:
    explicit Listing(std::unique_ptr<DirectoryListing> inner) : inner_(std::move(inner)) {
      Entry entry;
      while (inner_->Next(entry)) entries_.push_back({NativeString(entry.name), entry});
      std::stable_partition(entries_.begin(), entries_.end(),
                            [](const auto& kept) { return kept.second.isDirectory; });
    }
    bool Next(Entry& entry) override {
      if (next_ == entries_.size()) return false;
      entry = entries_[next_].second;
      entry.name = entries_[next_++].first;
      return true;
    }
    OpenedFolder OpenChild(NativeStringView name) override { return Wrap(inner_->OpenChild(name)); }
    DirectoryId Id() const override { return inner_->Id(); }

   private:
    std::unique_ptr<DirectoryListing> inner_;
    std::vector<std::pair<NativeString, Entry>> entries_;
    std::size_t next_ = 0;
  };
  static OpenedFolder Wrap(OpenedFolder opened) {
    if (opened.listing) opened.listing = std::make_unique<Listing>(std::move(opened.listing));
    return opened;
  }
  std::unique_ptr<DirectoryLister> inner_ = MakeSystemLister();
};

// A reader goes from the folder it has open to the next by the shorter way, ".." included,
// and checks that it arrived in the folder the walk listed: through a link, ".." leads to the
// link's target's parent, whose x.dll here is another image than the one the line names.
TEST(ScanReaders, FoldersReachedFromTheLastOneAreTheOnesListed) {
  test::TempDir dir;
  NameByNameTree tree(dir / "tree");
  fs::create_directory(dir / "tree");
  std::vector<std::string> names;
  std::map<std::size_t, test::Bytes> files;
  for (std::size_t k = 0; k < 30; ++k) {
    names.push_back(std::string(200, 'a' + static_cast<char>(k % 26)));
    files[k] = k % 2 ? test::Pe32() : test::Pe32Plus();
  }
  ASSERT_GT(tree.MakeChain(names, files).native().size(), 6000u);  // longer than one call takes
  fs::create_directories(dir / "elsewhere" / "target");
  test::WriteBytes(dir / "elsewhere" / "x.dll", test::Pe32());
  test::WriteBytes(dir / "elsewhere" / "target" / "x.dll", test::Pe32());
  test::WriteBytes(dir / "tree" / "x.dll", test::Pe32Plus());
  fs::create_directory_symlink(dir / "elsewhere" / "target", dir / "tree" / "link");

  for (const std::size_t jobs : {1, 4}) {
    SubfoldersFirstLister lister;
    std::map<std::string, int> codes;
    RunScan(
        lister, PathToText(dir / "tree"), u"x.dll",
        [&](ScanStep step) {
          if (const auto* list = std::get_if<ListStep>(&step))
            for (std::size_t k = 0; k < list->lines.Size(); ++k) {
              const std::string line = Utf16ToUtf8(list->lines.Line(k));
              const std::size_t name = line.find(" - ") + 3;
              const std::string path = line.substr(name, line.find(" - ", name) - name);
              ++codes[path.substr(dir.path().native().size() + 6, 12) + " " + line.substr(0, 2)];
            }
        },
        std::atomic<bool>{false}, nullptr, ScanOptions{.jobs = jobs});
    EXPECT_EQ(codes, (std::map<std::string, int>{{"aaaaaaaaaaaa 32", 15},
                                                 {"aaaaaaaaaaaa 64", 15},
                                                 {"link/x.dll 32", 1},
                                                 {"x.dll 64", 1}}))
        << jobs << " readers";
  }
}
#endif

}  // namespace
}  // namespace quillon
