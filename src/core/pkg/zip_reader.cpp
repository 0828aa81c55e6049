// Our own ZIP reader (zip_reader.h). The central directory leads: the end record (or ZIP64's)
// says where it is, each of its records names an entry, its sizes and its local header; the
// entry's data follows that local header. Everything read is first checked against the
// source's size, so a directory that lies gives an error for the entry or the archive, never
// a read beyond the file, a large allocation or a loop: the directory is walked forwards,
// record by record, and its size bounds the walk.
#include "pkg/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <vector>

#include "text/text.h"

namespace quillon::pkg {

namespace {

using pe::LoadLe16;
using pe::LoadLe32;
using pe::LoadLe64;

constexpr std::uint32_t kLocalSignature = 0x04034B50;         // PK 3 4
constexpr std::uint32_t kCentralSignature = 0x02014B50;       // PK 1 2
constexpr std::uint32_t kEndSignature = 0x06054B50;           // PK 5 6
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;      // PK 6 6
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;  // PK 6 7
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
// Data is read and inflated this much at a time.
constexpr std::size_t kChunk = std::size_t{1} << 16;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// Whether n bytes at offset lie inside size bytes, without overflow.
bool Fits(std::uint64_t offset, std::uint64_t n, std::uint64_t size) {
  return offset <= size && n <= size - offset;
}

// Reads small records of one region of the source through a buffer of kChunk bytes or more,
// so walking a directory of many entries costs a read per chunk, not per record.
class Window {
 public:
  explicit Window(const pe::ByteSource& source) : source_(source) {}

  // n bytes at offset, all below limit; null when they are not there or cannot be read.
  const unsigned char* At(std::uint64_t offset, std::size_t n, std::uint64_t limit) {
    static const unsigned char kNothing = 0;
    if (!Fits(offset, n, limit)) return nullptr;
    if (n == 0) return &kNothing;
    if (offset >= start_ && Fits(offset - start_, n, buffer_.size()))
      return buffer_.data() + (offset - start_);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kChunk), limit - offset));
    buffer_.resize(want);
    if (!source_.ReadAt(offset, buffer_.data(), want)) {
      buffer_.clear();
      return nullptr;
    }
    start_ = offset;
    return buffer_.data();
  }

 private:
  const pe::ByteSource& source_;
  std::uint64_t start_ = 0;
  std::vector<unsigned char> buffer_;
};

// One (id, data) field of a record's extra bytes at a time; a field cut short ends the walk.
template <class Visit>
void ForEachExtra(const unsigned char* p, std::size_t n, Visit visit) {
  std::size_t at = 0;
  while (n - at >= 4) {
    const std::uint16_t id = LoadLe16(p + at);
    const std::uint16_t size = LoadLe16(p + at + 2);
    if (n - at - 4 < size) return;
    visit(id, p + at + 4, static_cast<std::size_t>(size));
    at += 4 + std::size_t{size};
  }
}

// The Unix times some writers add (extended time "UT", Info-ZIP's old "UX", PKWARE's Unix
// field), which libarchive prefers to the DOS time; the last one given wins, as there.
void ReadExtraTime(const unsigned char* p, std::size_t n, std::optional<std::int64_t>& mtime) {
  ForEachExtra(p, n, [&](std::uint16_t id, const unsigned char* data, std::size_t size) {
    if (id == 0x5455 && size >= 5 && (data[0] & 0x01) != 0)
      mtime = LoadLe32(data + 1);
    else if ((id == 0x5855 || id == 0x000D) && size >= 8)
      mtime = LoadLe32(data + 4);
  });
}

// inflate's state for one entry, ended on every path.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (live_) inflateEnd(&stream_);
  }
  // A fresh raw deflate stream; false when zlib cannot make one.
  bool Start() {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    if (live_) return inflateReset(&stream_) == Z_OK;
    live_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return live_;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool live_ = false;
};

class ZipEntries final : public ContainerEntries {
 public:
  ZipEntries(const pe::ByteSource& source, std::uint64_t directory, std::uint64_t directoryEnd,
             std::uint64_t correction)
      : source_(source),
        window_(source),
        cursor_(directory),
        directoryEnd_(directoryEnd),
        correction_(correction) {}

  NextStatus Next(ContainerEntry& entry, std::u16string& error) override {
    current_ = Current{};
    if (!stopped_.empty()) {
      error = stopped_;
      return NextStatus::Error;
    }
    if (cursor_ == directoryEnd_) return NextStatus::End;
    if (listed_ >= kMaxZipEntries)
      return Stop(error, u"more than 1000000 entries: the rest not read");
    const unsigned char* p = window_.At(cursor_, kCentralSize, directoryEnd_);
    if (p == nullptr || LoadLe32(p) != kCentralSignature)
      return Stop(error, u"a damaged central directory");
    const std::uint16_t madeBy = LoadLe16(p + 4);
    const std::uint16_t flags = LoadLe16(p + 8);
    const std::uint16_t method = LoadLe16(p + 10);
    const std::uint16_t time = LoadLe16(p + 12);
    const std::uint16_t date = LoadLe16(p + 14);
    const std::uint32_t crc = LoadLe32(p + 16);
    std::uint64_t packed = LoadLe32(p + 20);
    std::uint64_t size = LoadLe32(p + 24);
    const std::size_t nameLength = LoadLe16(p + 28);
    const std::size_t extraLength = LoadLe16(p + 30);
    const std::size_t commentLength = LoadLe16(p + 32);
    const std::uint32_t external = LoadLe32(p + 38);
    std::uint64_t local = LoadLe32(p + 42);
    const std::uint64_t recordEnd =
        cursor_ + kCentralSize + nameLength + extraLength + commentLength;
    const unsigned char* variable =
        window_.At(cursor_ + kCentralSize, nameLength + extraLength, directoryEnd_);
    if (variable == nullptr || recordEnd > directoryEnd_)
      return Stop(error, u"a damaged central directory");
    cursor_ = recordEnd;
    ++listed_;

    const std::string_view rawName(reinterpret_cast<const char*>(variable), nameLength);
    std::u16string name = (flags & kFlagUtf8) != 0 ? Utf8ToUtf16(rawName) : Cp437ToUtf16(rawName);
    const unsigned system = madeBy >> 8;
    // DOS tools may separate with '\'; libarchive takes it for '/' then too.
    if (system == 0 && name.find(u'/') == std::u16string::npos)
      std::replace(name.begin(), name.end(), u'\\', u'/');
    // ZIP64: each 32-bit field that is all ones is given again, 64 bits wide, in this order.
    bool zip64Missing = false;
    const unsigned char* extra = variable + nameLength;
    bool zip64Seen = false;
    ForEachExtra(extra, extraLength,
                 [&](std::uint16_t id, const unsigned char* data, std::size_t n) {
                   if (id != 0x0001 || zip64Seen) return;
                   zip64Seen = true;
                   std::size_t at = 0;
                   for (std::uint64_t* field : {&size, &packed, &local}) {
                     if (*field != 0xFFFFFFFF) continue;
                     if (n - at < 8) {
                       zip64Missing = true;
                       return;
                     }
                     *field = LoadLe64(data + at);
                     at += 8;
                   }
                 });
    if (!zip64Seen) zip64Missing = size == 0xFFFFFFFF || packed == 0xFFFFFFFF;
    std::optional<std::int64_t> mtime = DosDateTimeToUnix(date, time);
    ReadExtraTime(extra, extraLength, mtime);

    entry = ContainerEntry{};
    entry.size = size;
    entry.encrypted = (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0;
    // A folder by its name, by DOS's folder attribute, or by a Unix type other than a
    // regular file (links, devices), as libarchive decides it.
    const unsigned unixType = (external >> 16) & 0170000;
    entry.regular = !(name.ends_with(u'/') || (system == 0 && (external & 0x10) != 0) ||
                      (system == 3 && unixType != 0 && unixType != 0100000));
    entry.name = std::move(name);

    current_.open = true;
    current_.encrypted = entry.encrypted;
    current_.method = method;
    current_.crc = crc;
    current_.packed = packed;
    current_.size = size;
    if (zip64Missing) {
      current_.error = u"a ZIP64 size is missing";
    } else if (!Fits(local, correction_, UINT64_MAX) ||
               !Fits(local + correction_, kLocalSize, source_.Size())) {
      current_.error = u"its local header lies beyond the end of the file";
    } else {
      local += correction_;
      unsigned char header[kLocalSize];
      if (!source_.ReadAt(local, header, sizeof header)) return Stop(error, u"a read failed");
      const std::size_t localName = LoadLe16(header + 26);
      const std::size_t localExtra = LoadLe16(header + 28);
      const std::uint64_t data = local + kLocalSize + localName + localExtra;
      if (LoadLe32(header) != kLocalSignature) {
        current_.error = u"a damaged local header";
      } else if (!Fits(data, packed, source_.Size())) {
        current_.error = u"its data lies beyond the end of the file";
      } else {
        current_.data = data;
        // The local header's time, as libarchive takes it.
        std::vector<unsigned char> extraBytes(localExtra);
        if (localExtra != 0 &&
            !source_.ReadAt(local + kLocalSize + localName, extraBytes.data(), localExtra))
          return Stop(error, u"a read failed");
        mtime = DosDateTimeToUnix(LoadLe16(header + 12), LoadLe16(header + 10));
        ReadExtraTime(extraBytes.data(), localExtra, mtime);
      }
    }
    if (current_.error.empty() && method == kMethodStored && packed != size)
      current_.error = u"stored with two different sizes";
    entry.mtime = mtime;
    return NextStatus::Entry;
  }

  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error, bool& fatal) override {
    fatal = false;
    if (!stopped_.empty()) {
      error = stopped_;
      fatal = true;
      return -1;
    }
    if (!current_.open) return Fail(error, u"no entry");
    if (!current_.error.empty()) return Fail(error, current_.error);
    if (current_.encrypted) return Fail(error, u"encrypted");
    if (buffer.empty()) return 0;
    buffer = buffer.first(std::min<std::size_t>(buffer.size(), std::size_t{1} << 30));
    std::size_t got = 0;
    if (current_.method == kMethodStored) {
      got = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), current_.size - current_.produced));
      if (got != 0 && !source_.ReadAt(current_.data + current_.produced, buffer.data(), got)) {
        fatal = true;
        return Fail(error, u"a read failed");
      }
    } else if (current_.method == kMethodDeflate) {
      const std::int64_t inflated = Inflate(buffer, error, fatal);
      if (inflated < 0) return inflated;
      got = static_cast<std::size_t>(inflated);
    } else {
      return Fail(error, u"compression method " + Decimal(current_.method) + u": not read");
    }
    if (got == 0) {
      // The end: as long as the header said, and the bytes it checked.
      if (current_.produced != current_.size) return Fail(error, u"shorter than its header says");
      if (current_.runningCrc != current_.crc) return Fail(error, u"CRC mismatch");
      return 0;
    }
    current_.produced += got;
    current_.runningCrc = static_cast<std::uint32_t>(
        crc32(current_.runningCrc, buffer.data(), static_cast<uInt>(got)));
    return static_cast<std::int64_t>(got);
  }

 private:
  struct Current {
    bool open = false;
    bool encrypted = false;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t data = 0;    // where its data starts
    std::uint64_t packed = 0;  // its data's bytes
    std::uint64_t size = 0;    // what they make
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    std::uint32_t runningCrc = 0;
    bool inflating = false;
    bool ended = false;
    std::u16string error;  // why its data cannot be read, once known
  };

  NextStatus Stop(std::u16string& error, std::u16string why) {
    stopped_ = std::move(why);
    error = stopped_;
    return NextStatus::Error;
  }
  std::int64_t Fail(std::u16string& error, std::u16string why) {
    current_.error = std::move(why);
    error = current_.error;
    return -1;
  }

  // Up to buffer.size() bytes of the current deflate stream: 0 at its end.
  std::int64_t Inflate(std::span<unsigned char> buffer, std::u16string& error, bool& fatal) {
    if (!current_.inflating) {
      if (!inflater_.Start()) return Fail(error, u"out of memory");
      current_.inflating = true;
    }
    z_stream& z = inflater_.stream();
    while (!current_.ended) {
      if (z.avail_in == 0 && current_.consumed < current_.packed) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunk, current_.packed - current_.consumed));
        input_.resize(kChunk);
        if (!source_.ReadAt(current_.data + current_.consumed, input_.data(), n)) {
          fatal = true;
          return Fail(error, u"a read failed");
        }
        current_.consumed += n;
        z.next_in = input_.data();
        z.avail_in = static_cast<uInt>(n);
      }
      const uInt inBefore = z.avail_in;
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      const int status = inflate(&z, Z_NO_FLUSH);
      const std::size_t got = buffer.size() - z.avail_out;
      if (status == Z_STREAM_END) {
        current_.ended = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return Fail(error, u"corrupt deflate data");
      } else if (got == 0 && z.avail_in == inBefore) {
        // No progress: the input ran out before the stream's end.
        return Fail(error, u"corrupt deflate data");
      }
      if (got > current_.size - current_.produced)
        return Fail(error, u"larger than its header says");
      if (got != 0) return static_cast<std::int64_t>(got);
    }
    return 0;
  }

  const pe::ByteSource& source_;
  Window window_;
  std::uint64_t cursor_;  // the next central directory record
  std::uint64_t directoryEnd_;
  std::uint64_t correction_;  // bytes before the archive (a self-extractor's program)
  std::uint64_t listed_ = 0;
  std::u16string stopped_;  // why the directory cannot be walked on
  Current current_;
  Inflater inflater_;
  std::vector<unsigned char> input_;
};

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t recordAt = 0;  // where the (ZIP64) end record starts: the directory ends there
};

// The ZIP64 end record the locator at locatorAt points to, checked as libarchive checks it.
bool ReadZip64End(const pe::ByteSource& source, std::uint64_t locatorAt, Directory& directory) {
  unsigned char locator[kZip64LocatorSize];
  if (!source.ReadAt(locatorAt, locator, sizeof locator)) return false;
  if (LoadLe32(locator) != kZip64LocatorSignature || LoadLe32(locator + 4) != 0 ||
      LoadLe32(locator + 16) > 1)
    return false;
  const std::uint64_t at = LoadLe64(locator + 8);
  if (!Fits(at, kZip64EndSize, locatorAt)) return false;
  unsigned char end[kZip64EndSize];
  if (!source.ReadAt(at, end, sizeof end)) return false;
  if (LoadLe32(end) != kZip64EndSignature || LoadLe32(end + 16) != 0 || LoadLe32(end + 20) != 0 ||
      LoadLe64(end + 24) != LoadLe64(end + 32))
    return false;
  directory.size = LoadLe64(end + 40);
  directory.offset = LoadLe64(end + 48);
  directory.recordAt = at;
  return Fits(directory.offset, directory.size, at);
}

// The last end record in the file's tail that describes a directory before it.
std::optional<Directory> FindDirectory(const pe::ByteSource& source) {
  const std::uint64_t size = source.Size();
  if (size < kEndSize) return std::nullopt;
  const std::uint64_t tail = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  const std::uint64_t base = size - tail;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(tail));
  if (!source.ReadAt(base, bytes.data(), bytes.size())) return std::nullopt;
  for (std::size_t i = bytes.size() - kEndSize + 1; i-- > 0;) {
    const unsigned char* p = bytes.data() + i;
    if (LoadLe32(p) != kEndSignature) continue;
    // One volume only, as libarchive reads them.
    if (LoadLe16(p + 4) != 0 || LoadLe16(p + 6) != 0 || LoadLe16(p + 8) != LoadLe16(p + 10))
      continue;
    const std::uint64_t at = base + i;
    Directory directory{LoadLe32(p + 16), LoadLe32(p + 12), at};
    if (at >= kZip64LocatorSize && ReadZip64End(source, at - kZip64LocatorSize, directory))
      return directory;
    directory = Directory{LoadLe32(p + 16), LoadLe32(p + 12), at};
    if (Fits(directory.offset, directory.size, at)) return directory;
  }
  return std::nullopt;
}

bool SignatureAt(const pe::ByteSource& source, std::uint64_t at, std::uint32_t signature) {
  unsigned char p[4];
  return Fits(at, 4, source.Size()) && source.ReadAt(at, p, 4) && LoadLe32(p) == signature;
}

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::unique_ptr<ContainerEntries> OpenZip(const pe::ByteSource& source, std::u16string& error) {
  const std::optional<Directory> directory = FindDirectory(source);
  if (!directory) {
    error = u"no ZIP end record";
    return nullptr;
  }
  std::uint64_t correction = 0;
  if (directory->size != 0 && !SignatureAt(source, directory->offset, kCentralSignature)) {
    // Bytes put before the archive (a self-extracting program) move everything by as many:
    // the directory then ends where the end record starts.
    const std::uint64_t moved = directory->recordAt - directory->size;
    if (moved <= directory->offset || !SignatureAt(source, moved, kCentralSignature)) {
      error = u"no central directory where the end record says";
      return nullptr;
    }
    correction = moved - directory->offset;
  }
  const std::uint64_t start = directory->offset + correction;
  return std::make_unique<ZipEntries>(source, start, start + directory->size, correction);
}

std::optional<std::int64_t> DosDateTimeToUnix(std::uint16_t date, std::uint16_t time) {
  std::tm parts{};
  parts.tm_year = ((date >> 9) & 0x7F) + 80;
  parts.tm_mon = ((date >> 5) & 0x0F) - 1;
  parts.tm_mday = date & 0x1F;
  parts.tm_hour = (time >> 11) & 0x1F;
  parts.tm_min = (time >> 5) & 0x3F;
  parts.tm_sec = (time << 1) & 0x3E;
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::u16string Cp437ToUtf16(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text.push_back(b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return text;
}

}  // namespace quillon::pkg
