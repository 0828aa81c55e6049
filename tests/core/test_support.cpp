/*
 * Supplies what the core tests run against: real folders and files on disk, PE images assembled
 * byte by byte in memory, and a file system that exists only as a map. The image builders return
 * plain byte vectors, which a test can inspect or put on disk through the write helpers. The fake
 * lister parses its folders once, and its listings read from that parsed copy and call back to the
 * lister's hook as they advance. A gate called from that hook blocks the walking thread by
 * polling, so a test can act in the middle of a walk.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quillon::test {

TempDir::TempDir() {
#ifdef _WIN32
  // mkdtemp is POSIX; the Windows tests name their folder from the process id and a counter,
  // skipping names a crashed earlier run may have left.
  static std::atomic<int> counter{0};
  // create_directory returns false when the name is already a folder, so the loop takes the next
  // counter value; other failures throw. The counter is shared by the whole process, so two live
  // objects cannot get the same name.
  do {
    path_ = std::filesystem::temp_directory_path() /
            ("quillon-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
  } while (!std::filesystem::create_directory(path_));
#else
  // mkdtemp overwrites the six X's in place and creates the folder in the same step, so it needs a
  // writable string, and path_ is taken from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only when it is incremented, so the permissions added here take
    // effect before its contents are read. is_directory follows links, hence the second test:
    // without it a link would change the permissions of a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::u16string Joined(std::u16string_view folder, std::u16string_view relative) {
  std::u16string joined(folder);
  joined += u'/';
  joined += relative;
#ifdef _WIN32
  // The replacement starts at the end of folder, so the separator just added is converted while
  // folder's own slashes stay: "C:/t" and "a/b" give "C:/t\a\b".
  std::replace(joined.begin() + static_cast<std::ptrdiff_t>(folder.size()), joined.end(), u'/',
               u'\\');
#endif
  return joined;
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one test covers both the open and
  // the write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  WriteBytes(file, Bytes(text.begin(), text.end()));
}

// A negative lfanew is stored as its two's complement bits, and no "PE" mark or magic is written,
// which gives a header whose offset points nowhere.
Bytes ImageHeader(std::uint16_t magic, std::int32_t lfanew, std::size_t extra) {
  const std::size_t base = lfanew >= 0 ? static_cast<std::size_t>(lfanew) : 0;
  // At least 64 bytes, so the offset field at 60 to 63 exists whatever lfanew is. The 26 reaches
  // from the "PE" mark through the two magic bytes: by default 64 + 26 + 64 = 154 bytes.
  Bytes b(std::max<std::size_t>(64, base + 26) + extra, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const auto u = static_cast<std::uint32_t>(lfanew);
  for (int k = 0; k < 4; ++k) b[60 + k] = static_cast<unsigned char>(u >> (8 * k));
  if (lfanew >= 0) {
    b[base] = 'P';
    b[base + 1] = 'E';
    b[base + 24] = static_cast<unsigned char>(magic & 0xFF);
    b[base + 25] = static_cast<unsigned char>(magic >> 8);
  }
  return b;
}

// Fills a zeroed buffer at fixed offsets, so reserved fields, string ends and table terminators
// need no writes. The one section lies at 0x200 in the file and at 0x1000 in memory: something at
// section offset 0x400 is at file offset 0x600 and RVA 0x1400. The import area has room for 24
// names and their terminator, the delay area for 15.
Bytes BuiltImage(const ImageSpec& wanted) {
  const bool plus = wanted.machine != 0x014C;
  const std::size_t nt = 0x40;
  const std::size_t optionalSize = plus ? 240 : 224;
  const std::size_t sectionTable = nt + 24 + optionalSize;
  const std::uint32_t sectionRva = 0x1000;
  const std::size_t sectionFile = 0x200;
  const std::size_t sectionSize = 0x1000;
  Bytes b(sectionFile + sectionSize, 0);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(60, static_cast<std::uint32_t>(nt));
  b[nt] = 'P';
  b[nt + 1] = 'E';
  put16(nt + 4, wanted.machine);
  put16(nt + 6, 1);  // one section
  put16(nt + 20, static_cast<std::uint32_t>(optionalSize));
  put16(nt + 22, 0x0002 | (wanted.dll ? 0x2000 : 0) | (plus ? 0x0020 : 0x0100));
  const std::size_t opt = nt + 24;
  put16(opt, plus ? 0x020B : 0x010B);
  put32(opt + 32, 0x1000);                                                // section alignment
  put32(opt + 36, 0x200);                                                 // file alignment
  put32(opt + 56, sectionRva + static_cast<std::uint32_t>(sectionSize));  // size of image
  put32(opt + 60, static_cast<std::uint32_t>(sectionFile));               // size of headers
  put16(opt + 68, 2);                                                     // Windows GUI
  put16(opt + 70, wanted.dllCharacteristics);
  // The directory table closes the optional header: 112 + 16 * 8 = 240 bytes for PE32+, 96 + 16 *
  // 8 = 224 for PE32, matching optionalSize. Its entry count sits just before it.
  const std::size_t dirs = opt + (plus ? 112 : 96);
  put32(dirs - 4, 16);
  // The section: import descriptors at 0, delay descriptors at 0x200, names from 0x400, the
  // version resource from 0x800.
  std::memcpy(&b[sectionTable], ".rdata", 6);
  put32(sectionTable + 8, static_cast<std::uint32_t>(sectionSize));
  put32(sectionTable + 12, sectionRva);
  put32(sectionTable + 16, static_cast<std::uint32_t>(sectionSize));
  put32(sectionTable + 20, static_cast<std::uint32_t>(sectionFile));
  // Code the loader runs (an entry point in an executable code section), unless it is a
  // resource-only image: read-only initialised data, no entry point.
  put32(sectionTable + 36, wanted.withCode ? 0x60000020u : 0x40000040u);
  // 0xF00 is where the resource area ends (0x800 + 0x700), so the entry point does not fall on
  // resource data.
  if (wanted.withCode) put32(opt + 16, sectionRva + 0xF00);
  std::size_t nameAt = 0x400;
  // Copies a name into the section and returns its RVA. The next slot starts on a multiple of 16
  // with at least two zero bytes between: 12 characters take 16 bytes, 15 take 32. Both import
  // lists draw on the same offset, so together their names must fit below 0x800 when a resource
  // follows.
  const auto name = [&](const std::string& text) {
    std::memcpy(&b[sectionFile + nameAt], text.data(), text.size());
    const auto rva = static_cast<std::uint32_t>(sectionRva + nameAt);
    nameAt += (text.size() + 2 + 15) & ~std::size_t{15};
    return rva;
  };
  if (!wanted.imports.empty()) {
    put32(dirs + 8, sectionRva);
    // The size counts one descriptor more than there are names, the zeroed one that ends the
    // table: two imports make 3 * 20 = 60 bytes.
    put32(dirs + 12, static_cast<std::uint32_t>((wanted.imports.size() + 1) * 20));
    for (std::size_t i = 0; i < wanted.imports.size(); ++i)
      put32(sectionFile + i * 20 + 12, name(wanted.imports[i]));
  }
  if (!wanted.delayImports.empty()) {
    put32(dirs + 13 * 8, sectionRva + 0x200);
    put32(dirs + 13 * 8 + 4, static_cast<std::uint32_t>((wanted.delayImports.size() + 1) * 32));
    for (std::size_t i = 0; i < wanted.delayImports.size(); ++i) {
      put32(sectionFile + 0x200 + i * 32, 1);  // addresses are RVAs
      put32(sectionFile + 0x200 + i * 32 + 4, name(wanted.delayImports[i]));
    }
  }
  // The resource tree: the types in order (16, the version; 24, the manifest), each with one
  // name (1) in one language (0x409); the data entries from 0x100, the data from 0x200.
  std::vector<std::uint32_t> types;
  if (wanted.productVersion) types.push_back(16);
  if (!wanted.manifest.empty()) types.push_back(24);
  if (!types.empty()) {
    const std::size_t res = sectionFile + 0x800;
    const std::uint32_t resRva = sectionRva + 0x800;
    put32(dirs + 2 * 8, resRva);
    put32(dirs + 2 * 8 + 4, 0x700);
    put16(res + 14, static_cast<std::uint16_t>(types.size()));
    for (std::size_t t = 0; t < types.size(); ++t) {
      // A type's two nested directories take 0x18 bytes each, a 16-byte header and one 8-byte
      // entry, so types start 0x30 apart: at 0x40 and 0x70, ending at 0xA0, below the data entries
      // at 0x100.
      const auto names = static_cast<std::uint32_t>(0x40 + t * 0x30);
      put32(res + 16 + t * 8, types[t]);
      // The high bit marks an offset to another directory; the language entry below leaves it
      // clear because it leads to a data entry. These offsets count from the start of the tree,
      // while the data entries hold RVAs.
      put32(res + 20 + t * 8, 0x80000000u | names);
      put16(res + names + 14, 1);  // one name: 1
      put32(res + names + 16, 1);
      put32(res + names + 20, 0x80000000u | (names + 0x18));
      put16(res + names + 0x18 + 14, 1);  // one language: 0x409
      put32(res + names + 0x18 + 16, 0x409);
      put32(res + names + 0x18 + 20, static_cast<std::uint32_t>(0x100 + t * 0x10));
    }
    for (std::size_t t = 0; t < types.size(); ++t) {
      const std::size_t entry = res + 0x100 + t * 0x10;
      if (types[t] == 16) {
        put32(entry, resRva + 0x200);  // the data entry: where, how long
        // 6 bytes of header and the 16 UTF-16 units of the key with its zero make 38, padded to
        // 40; the 52-byte fixed block brings the total to 92.
        put32(entry + 4, 92);
        const std::size_t info = res + 0x200;
        put16(info, 92);
        put16(info + 2, 52);
        const std::string key = "VS_VERSION_INFO";
        for (std::size_t k = 0; k < key.size(); ++k)
          put16(info + 6 + 2 * k, static_cast<unsigned char>(key[k]));
        const std::size_t fixed = info + 40;
        put32(fixed, 0xFEEF04BDu);
        const auto& v = *wanted.productVersion;
        for (const std::size_t at : {fixed + 8, fixed + 16}) {
          put32(at, static_cast<std::uint32_t>(v[0]) << 16 | v[1]);
          put32(at + 4, static_cast<std::uint32_t>(v[2]) << 16 | v[3]);
        }
      } else {
        const std::string& text = wanted.manifest;
        // The text starts at 0x300 in the resource area, so 0x400 bytes reach exactly the 0x700
        // declared as its size.
        if (text.size() > 0x400) throw std::length_error("manifest too long for the test image");
        put32(entry, resRva + 0x300);
        put32(entry + 4, static_cast<std::uint32_t>(text.size()));
        std::memcpy(&b[res + 0x300], text.data(), text.size());
      }
    }
  }
  return b;
}

namespace {

// One pass over a folder. It refers to the lister and its entries without owning them, so the
// lister must outlive it; the position is its own, so opening a folder again starts from the first
// entry.
class FakeListing final : public DirectoryListing {
 public:
  FakeListing(FakeLister& lister, std::string folder, const std::vector<FakeLister::Item>& entries,
              std::uint64_t node)
      : lister_(lister), folder_(std::move(folder)), entries_(entries), node_(node) {}

  bool Next(Entry& entry) override {
    if (next_ == entries_.size()) return false;
    const FakeLister::Item& item = entries_[next_++];
    // The hook runs before the entry is filled in, on the caller's thread, so blocking here stops
    // the walk with this entry still to be delivered.
    if (lister_.onNext) lister_.onNext(folder_, item.text);
    entry.name = item.name;
    entry.isDirectory = item.isDirectory;
    return true;
  }

  OpenedFolder OpenChild(NativeStringView name) override {
    const std::string child = std::filesystem::path(name).string();
    // Children of the start folder get no leading slash, so the path matches the map's keys: "a",
    // then "a/b".
    return {lister_.Open(folder_.empty() ? child : folder_ + "/" + child), {}};
  }

  // The number is the folder's position in the map, which does not change after construction, so
  // opening the same folder twice gives the same id and different folders differ.
  DirectoryId Id() const override { return {1, node_}; }

 private:
  FakeLister& lister_;
  std::string folder_;
  const std::vector<FakeLister::Item>& entries_;
  std::size_t next_ = 0;
  std::uint64_t node_;
};

}  // namespace

FakeLister::FakeLister(const Folders& folders) {
  for (const auto& [folder, entries] : folders) {
    // Creates the key even for an empty list, which keeps an empty folder, listed with no entries,
    // distinct from a missing one, for which Open returns null.
    auto& items = folders_[folder];
    for (const std::string& text : entries) {
      const bool isDirectory = text.ends_with('/');
      const std::string name = isDirectory ? text.substr(0, text.size() - 1) : text;
      items.push_back({text, std::filesystem::path(name).native(), isDirectory});
    }
  }
}

OpenedFolder FakeLister::OpenRoot(const std::filesystem::path&) { return {Open(""), {}}; }

std::unique_ptr<DirectoryListing> FakeLister::Open(const std::string& folder) {
  const auto it = folders_.find(folder);
  if (it == folders_.end()) return nullptr;
  const auto node = static_cast<std::uint64_t>(std::distance(folders_.begin(), it));
  return std::make_unique<FakeListing>(*this, folder, it->second, node);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero limit, and one that came true during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WalkGate::Hold() {
  // Set before the wait, or the test thread could not learn that the walk has arrived. It is not
  // cleared, so WaitUntilHeld stays true after the walk goes on.
  held_ = true;
  WaitFor([this] {
    // Null until the test has attached the task, which may happen after the worker gets here;
    // polling simply continues until then.
    const ScanTask* task = task_.load();
    return task != nullptr && task->IsCancelled();
  });
}

bool WalkGate::WaitUntilHeld() const {
  return WaitFor([this] { return held_.load(); });
}

bool SplitByWinesUniscribe(std::string_view caseName) {
#ifdef _WIN32
  // Matches part of the case name, with case respected, so renaming a test case can change whether
  // it is skipped.
  for (const std::string_view word : {"Thai", "emoji", "family", "flag", "jamo"})
    if (caseName.find(word) != std::string_view::npos) return true;
#else
  (void)caseName;
#endif
  return false;
}

}  // namespace quillon::test
