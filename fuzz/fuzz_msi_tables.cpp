// The installer database's table reader on hostile tables, without a compound file around
// them: the input is a list of streams, each a byte naming the table (_StringPool,
// _StringData, _Columns, File, Component, Directory, Media), a 16-bit length and its bytes.
// Never a crash, a hang or an unbounded allocation, whatever the string pool, the column
// types or the folders' parents say; every path stays within what the reader bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/container.h"
#include "pkg/msi_tables.h"

namespace {

// A compound file held in memory: a root and its streams.
class StreamsInMemory final : public quillon::pkg::CompoundFile {
 public:
  void Add(std::u16string name, std::vector<unsigned char> bytes) {
    if (entries_.empty()) {
      entries_.emplace_back();
      entries_[0].storage = true;
      data_.emplace_back();
    }
    quillon::pkg::CompoundEntry entry;
    entry.name = std::move(name);
    entry.size = bytes.size();
    entries_[0].children.push_back(entries_.size());
    entries_.push_back(std::move(entry));
    data_.push_back(std::move(bytes));
  }
  const std::vector<quillon::pkg::CompoundEntry>& Entries() const override { return entries_; }
  bool ReadStream(std::size_t index, std::vector<unsigned char>& out, std::uint64_t limit,
                  std::u16string& error) const override {
    if (index >= data_.size() || data_[index].size() > limit) {
      error = u"no such stream";
      return false;
    }
    out = data_[index];
    return true;
  }

 private:
  std::vector<quillon::pkg::CompoundEntry> entries_;
  std::vector<std::vector<unsigned char>> data_;
};

void Check(bool holds) {
  if (!holds) std::abort();  // oracle violated
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char16_t* const kTables[] = {u"_StringPool", u"_StringData", u"_Columns", u"File",
                                            u"Component",   u"Directory",   u"Media"};
  StreamsInMemory file;
  file.Add(u"\u4840", {});  // an unnamed table stream: never read
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::u16string name = std::u16string(1, u'\u4840') + kTables[data[at] % 7];
    const std::size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    const std::size_t n = std::min(length, size - at);
    file.Add(name, std::vector<unsigned char>(data + at, data + at + n));
    at += n;
  }
  quillon::pkg::MsiLayout layout;
  std::u16string error;
  if (quillon::pkg::ReadMsiLayout(file, layout, error)) {
    for (const quillon::pkg::MsiFile& entry : layout.files)
      Check(entry.path.size() <= 256 * (std::size_t{1} << 16) + entry.key.size() + (1 << 16));
  }
  return 0;
}
