#include "test_support.h"

#include <algorithm>
#include <cstdlib>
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
  do {
    path_ = std::filesystem::temp_directory_path() /
            ("quillon-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
  } while (!std::filesystem::create_directory(path_));
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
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
  std::replace(joined.begin() + static_cast<std::ptrdiff_t>(folder.size()), joined.end(), u'/',
               u'\\');
#endif
  return joined;
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  WriteBytes(file, Bytes(text.begin(), text.end()));
}

Bytes ImageHeader(std::uint16_t magic, std::int32_t lfanew, std::size_t extra) {
  const std::size_t base = lfanew >= 0 ? static_cast<std::size_t>(lfanew) : 0;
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

namespace {

class FakeListing final : public DirectoryListing {
 public:
  FakeListing(FakeLister& lister, std::string folder,
              const std::vector<FakeLister::Item>& entries, std::uint64_t node)
      : lister_(lister), folder_(std::move(folder)), entries_(entries), node_(node) {}

  bool Next(Entry& entry) override {
    if (next_ == entries_.size()) return false;
    const FakeLister::Item& item = entries_[next_++];
    if (lister_.onNext) lister_.onNext(folder_, item.text);
    entry.name = item.name;
    entry.isDirectory = item.isDirectory;
    return true;
  }

  OpenedFolder OpenChild(NativeStringView name) override {
    const std::string child = std::filesystem::path(name).string();
    return {lister_.Open(folder_.empty() ? child : folder_ + "/" + child), {}};
  }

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
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WalkGate::Hold() {
  held_ = true;
  WaitFor([this] {
    const ScanTask* task = task_.load();
    return task != nullptr && task->IsCancelled();
  });
}

bool WalkGate::WaitUntilHeld() const {
  return WaitFor([this] { return held_.load(); });
}

bool SplitByWinesUniscribe(std::string_view caseName) {
#ifdef _WIN32
  for (const std::string_view word : {"Thai", "emoji", "family", "flag", "jamo"})
    if (caseName.find(word) != std::string_view::npos) return true;
#else
  (void)caseName;
#endif
  return false;
}

}  // namespace quillon::test
