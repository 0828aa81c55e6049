// What a package entry's record is, how a container is known (pkg/package.h), and the walk
// over a package's entries (pkg/package_walk.h), common to both systems; the platform's
// readers are behind pkg/container.h.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <array>
#include <atomic>

#include "base/thread_annotations.h"
#include "pe/byte_source.h"
#include "pkg/container.h"
#include "pkg/msi_tables.h"
#include "pkg/package.h"
#include "pkg/package_walk.h"
#include "pkg/streamed_entry.h"
#include "scan/file_facts.h"
#include "text/local_time.h"
#include "text/text.h"
#include "verify/load_check.h"

#include <zlib.h>

namespace quillon {

namespace {

bool StartsWith(std::span<const unsigned char> head, std::size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() &&
         std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

constexpr std::size_t kTarBlock = 512;

// A tar header: POSIX's or GNU's magic, or (an old tar's) a header checksum that adds up: the
// octal at 148 is the sum of the block's bytes, the checksum's own eight counted as spaces.
bool IsTarHeader(std::span<const unsigned char> block) {
  using namespace std::string_view_literals;
  if (block.size() < kTarBlock) return false;
  if (StartsWith(block, 257, "ustar"sv)) return true;
  std::uint32_t stated = 0;
  bool digits = false;
  for (std::size_t i = 148; i < 156; ++i) {
    const unsigned char c = block[i];
    if (c >= '0' && c <= '7') {
      stated = stated * 8 + (c - '0');
      digits = true;
    } else if (c == ' ' || c == '\0') {
      if (digits) break;
    } else {
      return false;
    }
  }
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += i >= 148 && i < 156 ? ' ' : block[i];
  return digits && stated == sum;
}

// Whether a gzip stream, of which head is the start, may hold a tar: false only when its first
// 512 bytes inflate and are no tar header (a gzipped manual page, a .svgz), which is no package;
// true when head ends too soon to tell or is damaged, so that the reader says what it finds.
bool GzipMayHoldTar(std::span<const unsigned char> head) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return true;
  std::array<unsigned char, kTarBlock> block{};
  z.next_in = const_cast<unsigned char*>(head.data());  // zlib's API is not const-correct
  z.avail_in = static_cast<uInt>(head.size());
  z.next_out = block.data();
  z.avail_out = static_cast<uInt>(block.size());
  int status = Z_OK;
  while (status == Z_OK && z.avail_out != 0 && z.avail_in != 0) status = inflate(&z, Z_NO_FLUSH);
  const std::size_t produced = block.size() - z.avail_out;
  inflateEnd(&z);
  if (produced == block.size()) return IsTarHeader(block);
  return status != Z_STREAM_END;  // a whole stream shorter than one block holds no tar
}

template <class Name>
std::optional<std::uint32_t> FirstMatch(const std::vector<CompiledMask>& masks, Name name) {
  for (std::size_t i = 0; i < masks.size(); ++i)
    if (masks[i].Matches(name)) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// An entry's own name: what follows its last '/'.
std::u16string_view LastComponent(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ContainerKind SniffContainer(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  // ZIP: a local header, or the empty archive's end record, or the spanned marker before the
  // first local header (the three that libarchive's ZIP reader starts from).
  if (StartsWith(head, 0, "PK\x03\x04"sv) || StartsWith(head, 0, "PK\x05\x06"sv) ||
      StartsWith(head, 0, "PK\x07\x08PK\x03\x04"sv) || StartsWith(head, 0, "PK00PK\x03\x04"sv))
    return ContainerKind::Zip;
  if (StartsWith(head, 0, "MSCF\0\0\0\0"sv)) return ContainerKind::Cab;
  if (StartsWith(head, 0, "7z\xBC\xAF\x27\x1C"sv)) return ContainerKind::SevenZip;
  if (StartsWith(head, 0, "\x1F\x8B\x08"sv))
    return GzipMayHoldTar(head) ? ContainerKind::Gzip : ContainerKind::None;
  if (IsTarHeader(head)) return ContainerKind::Tar;
  if (StartsWith(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return ContainerKind::CompoundFile;
  return ContainerKind::None;
}

std::string_view ContainerKindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::None:
      return "";
    case ContainerKind::Zip:
      return "zip";
    case ContainerKind::Cab:
      return "cab";
    case ContainerKind::Tar:
      return "tar";
    case ContainerKind::Gzip:
      return "gzip";
    case ContainerKind::SevenZip:
      return "7z";
    case ContainerKind::CompoundFile:
      return "msi";
  }
  return "";
}

PackageReader::PackageReader(std::vector<CompiledMask> masks,
                             std::vector<CompiledMask> packageMasks, FileStages stages,
                             PackageLimits limits)
    : masks_(std::move(masks)),
      packageMasks_(std::move(packageMasks)),
      stages_(stages),
      limits_(limits) {}

bool PackageReader::IsPackageName(NativeStringView name) const {
  return FirstMatch(packageMasks_, name).has_value();
}

std::optional<std::uint32_t> PackageReader::ListedMask(std::u16string_view entryName) const {
  return FirstMatch(masks_, LastComponent(entryName));
}

bool PackageReader::IsPackageEntryName(std::u16string_view entryName) const {
  return FirstMatch(packageMasks_, LastComponent(entryName)).has_value();
}

FileRecord PackageReader::EntryRecord(std::u16string_view packagePath,
                                      std::vector<std::u16string> inner, std::int64_t size,
                                      std::optional<std::int64_t> mtime,
                                      const pe::ByteSource& source) const {
  FileRecord record;
  record.inner = std::move(inner);
  record.pathText = JoinedEntryPath(packagePath, record.inner);
  // The uncompressed size, and the entry's own time where the container keeps one (else
  // the time a line shows for one not known).
  record.size = size;
  record.createdUtc = mtime;
  record.created = LocalDateTimeOf(mtime);
  ReadImageFacts(source, record, stages_.image);
  if (stages_.image && stages_.signatures != nullptr)
    record.signature = stages_.signatures->VerifySource(source);
  return record;
}

std::u16string JoinedEntryPath(std::u16string_view packagePath,
                               const std::vector<std::u16string>& inner) {
  constexpr auto kSeparator = static_cast<char16_t>(std::filesystem::path::preferred_separator);
  std::u16string joined(packagePath);
  for (const std::u16string& path : inner) {
    joined += u'!';
    joined += kSeparator;
    for (const char16_t c : path) joined += c == u'/' ? kSeparator : c;
  }
  return joined;
}

std::u16string_view OuterPathText(const FileRecord& record) {
  std::size_t joined = 0;
  for (const std::u16string& path : record.inner) joined += 2 + path.size();
  const std::u16string_view text = record.pathText;
  return joined <= text.size() ? text.substr(0, text.size() - joined) : text;
}

}  // namespace quillon

namespace quillon::pkg {

namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Bytes an entry's first part gives, as a source of the entry's full size: a read past them
// fails and is remembered, so that the caller reads the rest and asks again.
class HeadSource final : public pe::ByteSource {
 public:
  HeadSource(std::span<const unsigned char> head, std::uint64_t size) : head_(head), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > head_.size() || n > head_.size() - offset) {
      wantedMore_ = true;
      return false;
    }
    if (n != 0) std::memcpy(out, head_.data() + offset, n);
    return true;
  }
  bool WantedMore() const { return wantedMore_; }

 private:
  std::span<const unsigned char> head_;
  std::uint64_t size_;
  mutable bool wantedMore_ = false;
};

// Bytes held by the source itself (a stream read whole).
class OwnedMemorySource final : public pe::ByteSource {
 public:
  explicit OwnedMemorySource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    return pe::MemorySource(bytes_).ReadAt(offset, out, n);
  }

 private:
  std::vector<unsigned char> bytes_;
};

ContainerKind SniffSource(const pe::ByteSource& source) {
  unsigned char head[kContainerSniffBytes];
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, source.Size()));
  if (n == 0 || !source.ReadAt(0, head, n)) return ContainerKind::None;
  // A gzip is told by the tar header it may hold, and its first 512 bytes may inflate to less
  // than one (a gzipped PDF hardly shrinks): what 512 bytes of its output take is read.
  using namespace std::string_view_literals;
  if (StartsWith(std::span(head, n), 0, "\x1F\x8B"sv) && source.Size() > n) {
    std::vector<unsigned char> more(
        static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, source.Size())));
    if (source.ReadAt(0, more.data(), more.size())) return SniffContainer(more);
  }
  return SniffContainer(std::span(head, n));
}

// Names an import table may give: what Windows loads as a DLL, and the programs a plug-in
// imports its host from.
bool MayBeImported(std::u16string_view path) {
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  std::u16string extension;
  for (const char16_t c : path.substr(dot + 1))
    extension += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  for (const std::u16string_view known :
       {u"dll", u"exe", u"ocx", u"drv", u"cpl", u"sys", u"pyd", u"node", u"mui", u"ax", u"efi"})
    if (extension == known) return true;
  return false;
}

// A package's signature entry is a PKCS #7 of a few kilobytes; more is no signature.
constexpr std::uint64_t kMaxSignatureEntryBytes = 16 << 20;

std::u16string MegabytesText(std::uint64_t bytes) {
  return Decimal(static_cast<std::int64_t>(bytes >> 20)) + u" MB";
}

// A cabinet's name that may be opened beside the package: a plain file name.
bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (const char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c < 0x20) return false;
  return true;
}

// An entry's bytes read into memory: a buffer that grows without zeroing what it adds and is
// kept from entry to entry (one per level of nesting), so that reading entry after entry costs
// no fresh allocation, page faults or fill of its own, only the decompressor's copy.
class EntryBytes {
 public:
  std::size_t size() const { return size_; }
  const unsigned char* data() const { return data_.get(); }
  void clear() { size_ = 0; }
  // Gives the memory back (after a nested package, whose entries were read into it).
  void Release() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // Room for n more bytes after size(), to be filled and then added by Commit.
  unsigned char* Tail(std::size_t n) {
    if (capacity_ - size_ < n) Reserve(std::max(size_ + n, capacity_ * 2));
    return data_.get() + size_;
  }
  void Commit(std::size_t n) { size_ += n; }
  operator std::span<const unsigned char>() const { return {data_.get(), size_}; }
  std::vector<unsigned char> ToVector() const { return {data_.get(), data_.get() + size_}; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The container's current entry, as the first stream of a streamed source. fatal: the
// container cannot go on.
class LiveEntry final : public EntryStream {
 public:
  explicit LiveEntry(ContainerEntries& entries) : entries_(entries) {}
  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error) override {
    return entries_.Read(buffer, error, fatal);
  }
  bool fatal = false;

 private:
  ContainerEntries& entries_;
};

// An entry read again: its container opened again, and every entry before it skipped.
class ReopenedEntry final : public EntryStream {
 public:
  explicit ReopenedEntry(std::unique_ptr<ContainerEntries> entries)
      : entries_(std::move(entries)) {}
  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error) override {
    bool fatal = false;
    return entries_->Read(buffer, error, fatal);
  }

 private:
  std::unique_ptr<ContainerEntries> entries_;
};

class Walk {
 public:
  Walk(const PackageReader& reader, std::u16string_view packagePath, std::uint64_t packageSize,
       const BesideFiles* beside, const std::atomic<bool>* cancel, PackageListing& out)
      : reader_(reader),
        packagePath_(packagePath),
        beside_(beside),
        cancel_(cancel),
        out_(out),
        budget_(std::min(
            reader.Limits().packageBytes,
            reader.Limits().allowance +
                std::min(packageSize, reader.Limits().packageBytes) * reader.Limits().expansion)) {}

  // What a container says of itself, for the record it is listed with.
  struct Own {
    ContainerKind kind = ContainerKind::None;
    std::optional<SignatureCheck> signature;
  };

  // A container at the given depth (1: the outermost) reached through above; its kind, and
  // its own signature when asked, go to own.
  void Container(const pe::ByteSource& source, const std::vector<std::u16string>& above, int depth,
                 Own& own) {
    Scope scope(*this);
    const ContainerKind kind = SniffSource(source);
    own.kind = kind;
    if (kind == ContainerKind::None) return;
    const SignatureVerifier* signatures = reader_.Signatures();
    if (signatures != nullptr && kind == ContainerKind::Cab)
      own.signature = signatures->VerifyCabinet(source);
    const std::u16string where = JoinedEntryPath(packagePath_, above);
    if (depth > kMaxPackageDepth) {
      Gap(where, u"not opened: packages nest deeper than " +
                     Decimal(static_cast<std::int64_t>(kMaxPackageDepth)));
      return;
    }
    if (kind == ContainerKind::CompoundFile) {
      Installer(source, above, depth, own);
      return;
    }
    std::u16string error;
    const ReopenContainer reopen = [kind, &source](std::u16string& why) {
      return OpenContainer(kind, source, why);
    };
    const std::unique_ptr<ContainerEntries> entries = reopen(error);
    if (!entries) {
      Gap(where, error);
      return;
    }
    Entries(*entries, reopen, where, above, depth, {}, {}, nullptr, &own);
    // Asked for and not found: the package is not signed.
    if (signatures != nullptr && !own.signature) own.signature = SignatureCheck{};
  }

 private:
  // The images of the container being read, for the load check of its entries once all are
  // read: an archive, or an installer database with all its cabinets. Scopes nest as
  // containers do; the listed entries are judged when their scope ends.
  class Scope {
   public:
    explicit Scope(Walk& walk) : walk_(walk), outer_(walk.scope_) { walk.scope_ = this; }
    ~Scope() {
      walk_.scope_ = outer_;
      const LoadChecker* loads = walk_.reader_.Loads();
      if (loads == nullptr) return;
      for (const auto& [index, pathInside] : listed_) {
        FileRecord& record = walk_.out_.entries[index].record;
        if (record.image && record.details)
          record.loads = loads->CheckInPackage(images_, pathInside, *record.image, *record.details);
      }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    PackageImages images_;
    std::vector<std::pair<std::size_t, std::u16string>> listed_;

   private:
    Walk& walk_;
    Scope* outer_;
  };

  // Names a cabinet of an installer database gives its files (the File table's keys), mapped
  // to their installed paths.
  using NameMap = std::map<std::u16string, std::u16string, std::less<>>;

  // Keys an installer database's cabinets held.
  using KeySet = std::set<std::u16string, std::less<>>;

  // The container being read, opened again from its start (to read a large entry again).
  using ReopenContainer = std::function<std::unique_ptr<ContainerEntries>(std::u16string& error)>;

  // Where an entry is in its container: how to open the container again, the entry's ordinal
  // among all its entries, and the bytes decompressed of the container before it.
  struct Place {
    const ReopenContainer& reopen;
    std::size_t ordinal;
    std::uint64_t before;
  };

  void Entries(ContainerEntries& entries, const ReopenContainer& reopen,
               const std::u16string& where, const std::vector<std::u16string>& above, int depth,
               const NameMap& names, const std::u16string& prefix = {}, KeySet* found = nullptr,
               Own* own = nullptr) {
    ContainerEntry entry;
    std::size_t ordinal = 0;  // of the entry in its container, counting every one
    const std::uint64_t start = read_;
    for (; !stopped_ && !Cancelled(cancel_); ++ordinal) {
      std::u16string error;
      const NextStatus status = entries.Next(entry, error);
      if (status == NextStatus::End) return;
      if (status == NextStatus::Error) {
        Gap(where, prefix + error);
        return;
      }
      if (++looked_ > reader_.Limits().entries) {
        Stop(u"more than " + Decimal(static_cast<std::int64_t>(reader_.Limits().entries)) +
             u" entries: the rest are not read");
        return;
      }
      if (!entry.regular) continue;
      if (entry.name.empty()) {
        Gap(where, prefix + u"an entry without a name");
        continue;
      }
      // An MSIX's or a NuGet package's own signature is an entry of it.
      if (own != nullptr && reader_.Signatures() != nullptr) {
        if (const auto kind = SignatureEntryKindOf(entry.name)) {
          EntryBytes bytes;
          LiveEntry live(entries);
          if (ReadData(live, bytes, kMaxSignatureEntryBytes, error))
            own->signature = reader_.Signatures()->VerifySignatureEntry(*kind, bytes);
          else
            Gap(where, u"its signature (" + entry.name + u"): " +
                           (error.empty() ? std::u16string(u"too large") : error));
          if (live.fatal) return;
          continue;
        }
      }
      std::u16string path = entry.name;
      if (!names.empty()) {
        const auto known = names.find(entry.name);
        if (known != names.end()) path = known->second;
      }
      if (found != nullptr) found->insert(entry.name);
      if (!Entry(entries, {reopen, ordinal, read_ - start}, entry, std::move(path), above, depth))
        return;
    }
  }

  // One entry: listed when its name matches the masks, looked into when it is a package.
  // False when the container cannot go on.
  bool Entry(ContainerEntries& entries, const Place& place, const ContainerEntry& entry,
             std::u16string path, const std::vector<std::u16string>& above, int depth) {
    const std::optional<std::uint32_t> mask = reader_.ListedMask(path);
    const bool container = reader_.IsPackageEntryName(path);
    // With the load check, the images an entry may import are read too, listed or not.
    const bool forLoads = !mask && reader_.Loads() != nullptr && MayBeImported(path);
    if (!mask && !container && !forLoads) return true;
    const ReopenEntry reopen = ReopenAt(place, entry.name);
    std::vector<std::u16string> inner = above;
    inner.push_back(std::move(path));
    const std::u16string entryWhere = JoinedEntryPath(packagePath_, inner);
    if (inner.back().size() > reader_.Limits().nameLength) {
      Gap(JoinedEntryPath(packagePath_, above),
          u"an entry's name longer than " +
              Decimal(static_cast<std::int64_t>(reader_.Limits().nameLength)) + u" characters");
      return true;
    }
    const bool whole = container || forLoads || reader_.NeedsWholeEntry();
    const std::uint64_t held = reader_.Limits().heldBytes;
    LiveEntry live(entries);
    EntryBytes& bytes = buffers_[static_cast<std::size_t>(depth)];
    bytes.clear();
    std::unique_ptr<StreamedEntrySource> streamed;
    std::u16string error;
    bool complete = false;
    if (entry.encrypted) {
      error = u"encrypted";
    } else if (whole && entry.size && *entry.size > reader_.Limits().entryBytes) {
      error = TooLarge();
    } else if (whole && entry.size && *entry.size > held) {
      streamed = Streamed(live, reopen, bytes, entry.size, error);
    } else {
      if (whole && entry.size) bytes.Reserve(static_cast<std::size_t>(*entry.size));
      complete = ReadData(live, bytes, whole ? held : kEntryHeadBytes, error);
      if (whole && !complete && error.empty())
        streamed = Streamed(live, reopen, bytes, entry.size, error);
    }

    if (error.empty() && mask) {
      const std::int64_t size =
          static_cast<std::int64_t>(entry.size.value_or(streamed   ? streamed->Size()
                                                        : complete ? bytes.size()
                                                                   : 0));
      FileRecord record;
      if (streamed) {
        record = reader_.EntryRecord(packagePath_, inner, size, entry.mtime, *streamed);
        error = streamed->Error();
      } else {
        const HeadSource head(bytes, complete ? bytes.size() : entry.size.value_or(bytes.size()));
        record = reader_.EntryRecord(packagePath_, inner, size, entry.mtime, head);
        if (head.WantedMore() && !complete) {
          // The headers lie further in: the rest (whole, or as a stream), then the facts again.
          if (entry.size && *entry.size > reader_.Limits().entryBytes)
            error = TooLarge();
          else if (!entry.size || *entry.size <= held)
            complete = ReadData(live, bytes, held, error);
          if (error.empty() && !complete) {
            streamed = Streamed(live, reopen, bytes, entry.size, error);
            if (streamed) {
              record = reader_.EntryRecord(packagePath_, inner, size, entry.mtime, *streamed);
              error = streamed->Error();
            }
          } else if (error.empty()) {
            record = reader_.EntryRecord(packagePath_, inner, size, entry.mtime,
                                         pe::MemorySource(bytes));
          }
        }
      }
      if (error.empty()) {
        if (scope_ != nullptr && reader_.Loads() != nullptr) {
          if (record.image) scope_->images_.Add(inner.back(), *record.image, record.details);
          scope_->listed_.emplace_back(out_.entries.size(), inner.back());
        }
        out_.entries.push_back({std::move(record), *mask});
      }
    }
    if (error.empty() && forLoads && scope_ != nullptr) {
      FileRecord record;
      if (streamed)
        ReadImageFacts(*streamed, record, true);
      else
        ReadImageFacts(pe::MemorySource(bytes), record, true);
      if (streamed) error = streamed->Error();
      if (error.empty() && record.image)
        scope_->images_.Add(inner.back(), *record.image, record.details);
    }
    if (!error.empty()) Gap(entryWhere, error);
    if (!error.empty() && mask) {
      // Listed as a file that cannot be read is: -1, and why.
      FileRecord record = reader_.EntryRecord(
          packagePath_, inner, entry.size ? static_cast<std::int64_t>(*entry.size) : -1,
          entry.mtime, pe::MemorySource({}));
      record.bitnessCode = -1;
      record.image.reset();
      record.details.reset();
      record.signature.reset();
      record.error = Utf16ToUtf8(error);
      out_.entries.push_back({std::move(record), *mask});
    }
    if (error.empty() && container && (complete || streamed)) {
      Own own;
      const std::size_t index = out_.entries.size() - 1;
      if (streamed) {
        Container(*streamed, inner, depth + 1, own);
        if (const std::u16string why = streamed->Error(); !why.empty()) Gap(entryWhere, why);
      } else {
        Container(pe::MemorySource(bytes), inner, depth + 1, own);
      }
      if (depth + 1 < static_cast<int>(buffers_.size()))
        buffers_[static_cast<std::size_t>(depth + 1)].Release();
      if (mask) {
        FileRecord& record = out_.entries[index].record;
        record.packageKind = ContainerKindName(own.kind);
        if (own.signature) record.signature = std::move(own.signature);
      }
    }
    return !live.fatal && !stopped_;
  }

  // The entry live is in, as a source read as a stream from bytes (its first bytes, read
  // already) on. An entry whose size its container does not say is read to its end first, to
  // learn it, and then read again. Null with error set when it is too large or cannot be read.
  std::unique_ptr<StreamedEntrySource> Streamed(LiveEntry& live, const ReopenEntry& reopen,
                                                EntryBytes& bytes,
                                                std::optional<std::uint64_t> size,
                                                std::u16string& error) {
    EntryStream* first = &live;
    if (!size) {
      EntryBytes rest;
      std::uint64_t total = bytes.size();
      while (true) {
        rest.clear();
        const bool ended = ReadData(live, rest, StreamedEntrySource::kPageBytes, error);
        if (!error.empty()) return nullptr;
        total += rest.size();
        if (total > reader_.Limits().entryBytes) {
          error = TooLarge();
          return nullptr;
        }
        if (ended) break;
      }
      size = total;
      first = nullptr;
    }
    StreamedEntrySource::Options options;
    options.keptBytes = static_cast<std::size_t>(reader_.Limits().heldBytes);
    options.passes = reader_.Limits().entryPasses;
    return std::make_unique<StreamedEntrySource>(
        *size, bytes.ToVector(), first, reopen,
        [this](std::uint64_t n, std::u16string& why) { return Charge(n, why); }, options);
  }

  // The entry named name at place, read again from its start. What was decompressed of the
  // container ahead of it is charged again each time (a solid container decompresses it again
  // to reach it), so that reading entries again stays within the package's budget.
  ReopenEntry ReopenAt(const Place& place, std::u16string name) {
    return [this, place,
            name = std::move(name)](std::u16string& error) -> std::unique_ptr<EntryStream> {
      if (!Charge(place.before, error)) return nullptr;
      std::unique_ptr<ContainerEntries> again = place.reopen(error);
      if (!again) return nullptr;
      ContainerEntry entry;
      for (std::size_t i = 0; i <= place.ordinal; ++i) {
        if (again->Next(entry, error) != NextStatus::Entry) {
          if (error.empty()) error = u"not found when read again";
          return nullptr;
        }
      }
      if (entry.name != name) {
        error = u"another entry when read again";
        return nullptr;
      }
      return std::make_unique<ReopenedEntry>(std::move(again));
    };
  }

  // Decompressed bytes about to be read, counted against the package's budget.
  bool Charge(std::uint64_t n, std::u16string& why) {
    if (Cancelled(cancel_)) {
      why = u"cancelled";
      return false;
    }
    std::uint64_t now = read_.load();
    do {
      if (now + n > budget_) {
        Stop(u"expands to more than " + MegabytesText(budget_) +
             u" (the limit for its size): the rest is not read");
        why = u"not read: the package's limit was reached";
        return false;
      }
    } while (!read_.compare_exchange_weak(now, now + n));
    return true;
  }

  // The entry's data appended to bytes until it ends or bytes holds limit; true when it ended.
  // Counted against the package's budget.
  bool ReadData(EntryStream& stream, EntryBytes& bytes, std::uint64_t limit,
                std::u16string& error) {
    constexpr std::size_t kChunk = 1 << 16;
    while (true) {
      const std::size_t at = bytes.size();
      if (at >= limit) return false;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - at));
      if (!Charge(want, error)) {
        bytes.clear();
        return false;
      }
      read_ -= want;  // charged for what is read, below
      const std::int64_t got = stream.Read(std::span(bytes.Tail(want), want), error);
      if (got < 0) {
        bytes.clear();
        return false;
      }
      bytes.Commit(static_cast<std::size_t>(got));
      read_ += static_cast<std::uint64_t>(got);
      if (got == 0) return true;
    }
  }

  // An installer database: its files by their installed paths, from its cabinets.
  void Installer(const pe::ByteSource& source, const std::vector<std::u16string>& above, int depth,
                 Own& own) {
    Scope scope(*this);
    const std::u16string where = JoinedEntryPath(packagePath_, above);
    std::u16string error;
    const std::unique_ptr<CompoundFile> file = OpenCompoundFile(source, error);
    if (!file) {
      Gap(where, error);
      return;
    }
    if (!HasMsiTables(*file)) {
      own.kind = ContainerKind::None;  // listed as the file it is, as any other non-package
      return;
    }
    if (const SignatureVerifier* signatures = reader_.Signatures())
      own.signature = signatures->VerifyCompoundFile(*file);
    MsiLayout layout;
    if (!ReadMsiLayout(*file, layout, error)) {
      Gap(where, error);
      return;
    }
    for (const std::u16string& problem : layout.problems) Gap(where, problem);
    for (const std::u16string& note : layout.notes) Gap(where, note, true);
    NameMap names;
    for (const MsiFile& entry : layout.files) names.emplace(entry.key, entry.path);
    KeySet found;

    std::vector<std::size_t> cabinetStreams;
    const std::size_t gapsBefore = GapCount();
    for (const MsiMedia& media : layout.media) {
      if (media.cabinet.empty() || stopped_) continue;
      const std::u16string label = u"cabinet " + media.cabinet + u": ";
      std::unique_ptr<pe::ByteSource> cabinet;
      if (media.cabinet.front() == u'#') {
        const auto stream = FindMsiStream(*file, std::u16string_view(media.cabinet).substr(1));
        if (!stream) {
          Gap(where, label + u"missing");
          continue;
        }
        cabinetStreams.push_back(*stream);
        cabinet = file->StreamSource(*stream, reader_.Limits().packageBytes, error);
      } else if (!IsPlainFileName(media.cabinet)) {
        Gap(where, label + u"not a plain file name: not opened");
        continue;
      } else if (depth > 1 || beside_ == nullptr) {
        Gap(where, label + u"beside a package that is inside another: not read");
        continue;
      } else {
        cabinet = beside_->Open(media.cabinet, error);
      }
      if (!cabinet) {
        Gap(where, label + error);
        continue;
      }
      Cabinet(*cabinet, where, label, above, depth, names, found);
    }
    if (layout.mergeModuleCabinet) {
      cabinetStreams.push_back(*layout.mergeModuleCabinet);
      if (auto cabinet =
              file->StreamSource(*layout.mergeModuleCabinet, reader_.Limits().packageBytes, error))
        Cabinet(*cabinet, where, u"cabinet MergeModule.CABinet: ", above, depth, names, found);
      else
        Gap(where, u"cabinet MergeModule.CABinet: " + error);
    }
    // A patch has no File table of its own and keeps its cabinets as streams that no Media
    // row names: their files are listed by their keys.
    for (const std::size_t index : file->Entries()[0].children) {
      const CompoundEntry& entry = file->Entries()[index];
      if (!layout.files.empty() || entry.storage || stopped_ ||
          std::find(cabinetStreams.begin(), cabinetStreams.end(), index) != cabinetStreams.end())
        continue;
      bool table = false;
      const std::u16string name = DecodeMsiStreamName(entry.name, table);
      if (table) continue;
      auto stream = file->StreamSource(index, reader_.Limits().packageBytes, error);
      if (!stream || SniffSource(*stream) != ContainerKind::Cab) continue;
      Cabinet(*stream, where, u"cabinet " + name + u": ", above, depth, names, found);
    }
    // Files the tables name that no cabinet held: kept uncompressed beside the package, or lost.
    // Not said again of each file when a cabinet could not be read.
    if (!stopped_ && !Cancelled(cancel_) && GapCount() == gapsBefore) {
      for (const MsiFile& entry : layout.files) {
        if (found.count(entry.key) != 0 || !reader_.ListedMask(entry.path)) continue;
        Gap(JoinedEntryPath(packagePath_,
                            [&] {
                              std::vector<std::u16string> inner = above;
                              inner.push_back(entry.path);
                              return inner;
                            }()),
            u"in no cabinet of the package (kept uncompressed beside it): not read");
      }
    }
  }

  void Cabinet(const pe::ByteSource& source, const std::u16string& where,
               const std::u16string& label, const std::vector<std::u16string>& above, int depth,
               const NameMap& names, KeySet& found) {
    std::u16string error;
    if (SniffSource(source) != ContainerKind::Cab) {
      Gap(where, label + u"not a cabinet");
      return;
    }
    const ReopenContainer reopen = [&source](std::u16string& why) {
      return OpenContainer(ContainerKind::Cab, source, why);
    };
    const std::unique_ptr<ContainerEntries> entries = reopen(error);
    if (!entries) {
      Gap(where, label + error);
      return;
    }
    Entries(*entries, reopen, where, above, depth, names, label, &found);
  }

  std::u16string TooLarge() const {
    return u"larger than " + MegabytesText(reader_.Limits().entryBytes) + u": not read";
  }

  void Gap(const std::u16string& where, std::u16string reason, bool note = false) {
    const MutexLock lock(gapsMutex_);
    out_.gaps.push_back({where, std::move(reason), note});
  }

  std::size_t GapCount() {
    const MutexLock lock(gapsMutex_);
    return out_.gaps.size();
  }

  // A limit of the package as a whole: said once, and nothing more is read.
  void Stop(std::u16string reason) {
    if (!stopped_.exchange(true)) Gap(std::u16string(packagePath_), std::move(reason));
  }

  const PackageReader& reader_;
  std::u16string_view packagePath_;
  const BesideFiles* beside_;
  const std::atomic<bool>* cancel_;
  PackageListing& out_;
  const std::uint64_t budget_;
  // Charged, and the package stopped, from the walk's thread and also from Windows' cabinet
  // reader's own thread, which reads a nested package through its streamed source.
  std::atomic<std::uint64_t> read_ = 0;
  std::uint64_t looked_ = 0;
  std::atomic<bool> stopped_ = false;
  Mutex gapsMutex_;  // over out_.gaps
  // The entries read whole at each depth (the one above is in use while a nested package's
  // entries are read).
  std::array<EntryBytes, kMaxPackageDepth + 1> buffers_;
  Scope* scope_ = nullptr;
};

}  // namespace

std::unique_ptr<pe::ByteSource> CompoundFile::StreamSource(std::size_t index, std::uint64_t limit,
                                                           std::u16string& error) const {
  std::vector<unsigned char> bytes;
  if (!ReadStream(index, bytes, limit, error)) return nullptr;
  return std::make_unique<OwnedMemorySource>(std::move(bytes));
}

PackageListing WalkPackage(const PackageReader& reader, const pe::ByteSource& source,
                           std::u16string_view pathText, const BesideFiles* beside,
                           const std::atomic<bool>* cancel) {
  PackageListing listing;
  Walk::Own own;
  Walk(reader, pathText, source.Size(), beside, cancel, listing).Container(source, {}, 1, own);
  listing.kind = own.kind;
  listing.signature = std::move(own.signature);
  return listing;
}

}  // namespace quillon::pkg

namespace quillon {

PackageListing PackageReader::ReadBytes(std::u16string_view pathText,
                                        std::span<const unsigned char> bytes,
                                        const std::atomic<bool>* cancel) const {
  return pkg::WalkPackage(*this, pe::MemorySource(bytes), pathText, nullptr, cancel);
}

}  // namespace quillon
