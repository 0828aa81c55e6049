// Reading an installer database's tables (msi_tables.h). The format's facts used here:
// - stream names: characters 0x3800-0x47FF hold two of the 64 name characters
//   [0-9A-Za-z._], 0x4800-0x483F one, 0x4840 marks a table's stream;
// - _StringPool: a header (code page; bit 15 of its second word: string references are 3
//   bytes, else 2), then per string id from 1 a length and a reference count (a length of 0
//   with a count: the next entry's words hold the length's high and low parts); _StringData
//   holds the strings' bytes one after another, in the code page;
// - a table's stream holds its columns one after another, each all rows' values; integers
//   are stored offset (2 bytes: value + 0x8000; 4 bytes: value ^ 0x80000000), 0 is null;
// - _Columns (Table, Number, Name, Type) says each table's columns; a column's Type gives its
//   width: binary columns 2 bytes, strings a string reference, integers 2 or 4 bytes.
#include "pkg/msi_tables.h"

#include <algorithm>
#include <map>
#include <optional>

#include "text/code_page.h"
#include "text/text.h"

namespace quillon::pkg {

namespace {

constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20;
constexpr int kMaxFolderDepth = 256;
constexpr std::uint64_t kMaxPathUnits = std::uint64_t{64} << 20;

constexpr char16_t kTableMark = 0x4840;

char16_t NameCharacter(unsigned value) {
  if (value < 10) return static_cast<char16_t>(u'0' + value);
  if (value < 36) return static_cast<char16_t>(u'A' + value - 10);
  if (value < 62) return static_cast<char16_t>(u'a' + value - 36);
  return value == 62 ? u'.' : u'_';
}

// Windows-1252's 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

struct Column {
  std::u16string name;
  unsigned type = 0;
  unsigned width = 0;
  bool isString = false;
};

class Database {
 public:
  explicit Database(const CompoundFile& file) : file_(file) {
    for (const std::size_t index : file.Entries()[0].children) {
      const CompoundEntry& entry = file.Entries()[index];
      if (entry.storage) continue;
      bool table = false;
      std::u16string name = DecodeMsiStreamName(entry.name, table);
      if (table) tables_.emplace(std::move(name), index);
    }
  }

  bool Load(std::u16string& error) {
    std::vector<unsigned char> pool;
    if (!ReadTable(u"_StringPool", pool, error) || !ReadTable(u"_StringData", data_, error)) {
      if (error.empty()) error = u"no string pool: not an installer database";
      return false;
    }
    if (pool.size() < 4) {
      error = u"the string pool is empty";
      return false;
    }
    codepage_ = LoadLe16(pool, 0) | (LoadLe16(pool, 2) & 0x7FFFu) << 16;
    std::u16string probe;
    if (codepage_ != 0 && codepage_ != 1252 && codepage_ != 65001 &&
        !CodePageToUtf16(codepage_, "a", probe))
      unknownCodePage_ = codepage_;
    refWidth_ = (LoadLe16(pool, 2) & 0x8000u) != 0 ? 3 : 2;
    strings_.push_back({0, 0});  // id 0: null
    std::uint64_t offset = 0;
    for (std::size_t i = 4; i + 4 <= pool.size();) {
      std::uint64_t length = LoadLe16(pool, i);
      const unsigned refs = LoadLe16(pool, i + 2);
      if (length == 0 && refs != 0 && i + 8 <= pool.size()) {
        // Over 64K: this entry carries the high word, the next the low word.
        length = std::uint64_t{refs} << 16 | LoadLe16(pool, i + 4);
        i += 8;
      } else {
        i += 4;
      }
      if (offset + length > data_.size()) {
        error = u"the string pool points past its data";
        return false;
      }
      strings_.push_back({offset, length});
      offset += length;
    }
    return LoadColumns(error);
  }

  // A table's rows as columns of raw values; empty when the table is not there.
  struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<std::uint32_t>> values;  // [column][row]
    std::size_t rows = 0;
    std::optional<std::size_t> Find(std::u16string_view name) const {
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return i;
      return std::nullopt;
    }
  };

  bool ReadRows(const std::u16string& name, Table& table, std::u16string& error) {
    const auto known = columns_.find(name);
    if (known == columns_.end()) return true;  // no such table
    table.columns = known->second;
    std::vector<unsigned char> bytes;
    if (!ReadTable(name, bytes, error)) return !error.empty() ? false : true;
    std::size_t rowWidth = 0;
    for (const Column& column : table.columns) rowWidth += column.width;
    if (rowWidth == 0 || bytes.size() % rowWidth != 0) {
      error = u"table " + name + u": its size is not a whole number of rows";
      return false;
    }
    table.rows = bytes.size() / rowWidth;
    std::size_t at = 0;
    for (const Column& column : table.columns) {
      std::vector<std::uint32_t>& values = table.values.emplace_back(table.rows);
      for (std::size_t row = 0; row < table.rows; ++row, at += column.width) {
        std::uint32_t value = 0;
        for (unsigned b = 0; b < column.width; ++b) value |= std::uint32_t{bytes[at + b]} << 8 * b;
        values[row] = value;
      }
    }
    return true;
  }

  // A string column's value (empty for null or a reference out of range).
  std::u16string String(std::uint32_t id) const {
    if (id == 0 || id >= strings_.size()) return {};
    const auto [offset, length] = strings_[id];
    const std::string_view bytes(reinterpret_cast<const char*>(data_.data()) + offset,
                                 static_cast<std::size_t>(length));
    if (codepage_ == 65001) return Utf8ToUtf16(bytes);
    std::u16string text;
    // 0 is the neutral code page, which installers write in Windows-1252.
    if (codepage_ != 0 && codepage_ != 1252 && CodePageToUtf16(codepage_, bytes, text)) return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      text += byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
    }
    return text;
  }

  static std::optional<std::int64_t> Integer(const Column& column, std::uint32_t raw) {
    if (raw == 0 || column.isString) return std::nullopt;
    if (column.width == 2) return static_cast<std::int64_t>(raw) - 0x8000;
    return static_cast<std::int32_t>(raw ^ 0x80000000u);
  }

 private:
  static unsigned LoadLe16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8;
  }

  // false with error empty: no such table; false with error: it cannot be read.
  bool ReadTable(const std::u16string& name, std::vector<unsigned char>& bytes,
                 std::u16string& error) {
    const auto found = tables_.find(name);
    if (found == tables_.end()) return false;
    std::u16string why;
    if (!file_.ReadStream(found->second, bytes, kMaxTableBytes, why)) {
      error = u"table " + name + u": " + why;
      return false;
    }
    return true;
  }

  bool LoadColumns(std::u16string& error) {
    std::vector<unsigned char> bytes;
    if (!ReadTable(u"_Columns", bytes, error)) {
      if (error.empty()) error = u"no column table: not an installer database";
      return false;
    }
    const std::size_t rowWidth = 2 * refWidth_ + 4;
    const std::size_t rows = bytes.size() / rowWidth;
    auto value = [&](std::size_t columnStart, unsigned width, std::size_t row) {
      std::uint32_t v = 0;
      const std::size_t at = columnStart + row * width;
      for (unsigned b = 0; b < width; ++b) v |= std::uint32_t{bytes[at + b]} << 8 * b;
      return v;
    };
    const std::size_t numberAt = rows * refWidth_;
    const std::size_t nameAt = numberAt + rows * 2;
    const std::size_t typeAt = nameAt + rows * refWidth_;
    std::map<std::u16string, std::map<unsigned, Column>> byTable;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint32_t numberRaw = value(numberAt, 2, row);
      const std::uint32_t typeRaw = value(typeAt, 2, row);
      if (numberRaw < 0x8000 || typeRaw < 0x8000) continue;
      Column column;
      column.name = String(value(nameAt, refWidth_, row));
      column.type = typeRaw - 0x8000;
      constexpr unsigned kValid = 0x0100, kString = 0x0800, kNullable = 0x1000;
      if ((column.type & ~kNullable) == (kString | kValid)) {
        column.width = 2;  // a binary column: a reference to a stream
      } else if ((column.type & kString) != 0) {
        column.width = refWidth_;
        column.isString = true;
      } else {
        column.width = (column.type & 0xFF) <= 2 ? 2 : 4;
      }
      byTable[String(value(0, refWidth_, row))][numberRaw - 0x8000] = std::move(column);
    }
    for (auto& [table, columns] : byTable)
      for (auto& [number, column] : columns) columns_[table].push_back(std::move(column));
    return true;
  }

  const CompoundFile& file_;
  std::map<std::u16string, std::size_t> tables_;  // decoded table name -> stream
  std::vector<unsigned char> data_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> strings_;  // offset, length
  unsigned codepage_ = 0;
  unsigned refWidth_ = 2;

 public:
  // A code page this system has no table for: its strings are read as Windows-1252.
  unsigned unknownCodePage_ = 0;

 private:
  std::map<std::u16string, std::vector<Column>> columns_;
};

// "short|long" -> "long"; a DefaultDir's "target:source" -> "target".
std::u16string LongName(std::u16string_view name) {
  if (const auto bar = name.find(u'|'); bar != std::u16string_view::npos)
    name = name.substr(bar + 1);
  return std::u16string(name);
}
std::u16string TargetName(std::u16string_view defaultDir) {
  if (const auto colon = defaultDir.find(u':'); colon != std::u16string_view::npos)
    defaultDir = defaultDir.substr(0, colon);
  return LongName(defaultDir);
}

struct Folder {
  std::u16string parent;
  std::u16string name;
};

// The folders Windows Installer sets itself (its system folder properties): a Directory row
// with one of these keys is that folder of the machine it installs on.
bool IsSystemFolder(std::u16string_view key) {
  static constexpr std::u16string_view kFolders[] = {
      u"AdminToolsFolder",    u"AppDataFolder",        u"CommonAppDataFolder",
      u"CommonFiles64Folder", u"CommonFilesFolder",    u"DesktopFolder",
      u"FavoritesFolder",     u"FontsFolder",          u"LocalAppDataFolder",
      u"MyPicturesFolder",    u"NetHoodFolder",        u"PersonalFolder",
      u"PrintHoodFolder",     u"ProgramFiles64Folder", u"ProgramFilesFolder",
      u"ProgramMenuFolder",   u"RecentFolder",         u"SendToFolder",
      u"StartMenuFolder",     u"StartupFolder",        u"System16Folder",
      u"System64Folder",      u"SystemFolder",         u"TempFolder",
      u"TemplateFolder",      u"WindowsFolder",        u"WindowsVolume"};
  for (const std::u16string_view folder : kFolders)
    if (key == folder) return true;
  return false;
}

// A folder's installed path, '/'-separated (empty for the root). Depth-bounded: parents that
// loop end as a problem.
std::optional<std::u16string> FolderPath(const std::map<std::u16string, Folder>& folders,
                                         const std::u16string& key) {
  std::vector<std::u16string> parts;
  std::u16string at = key;
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    const auto found = folders.find(at);
    if (found == folders.end()) return std::nullopt;
    const Folder& folder = found->second;
    const bool root = folder.parent.empty() || folder.parent == at;
    if (root) break;
    if (IsSystemFolder(at)) {
      // The system sets where it is, whatever its parent: named by its key.
      parts.push_back(at);
      break;
    }
    if (folder.name != u"." && !folder.name.empty()) parts.push_back(folder.name);
    at = folder.parent;
    if (depth + 1 == kMaxFolderDepth) return std::nullopt;
  }
  std::u16string path;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!path.empty()) path += u'/';
    path += *part;
  }
  return path;
}

}  // namespace

std::u16string DecodeMsiStreamName(std::u16string_view stored, bool& table) {
  table = !stored.empty() && stored.front() == kTableMark;
  if (table) stored.remove_prefix(1);
  std::u16string name;
  for (const char16_t c : stored) {
    if (c >= 0x3800 && c < 0x4800) {
      name += NameCharacter((c - 0x3800) & 0x3F);
      name += NameCharacter(((c - 0x3800) >> 6) & 0x3F);
    } else if (c >= 0x4800 && c < 0x4840) {
      name += NameCharacter(c - 0x4800);
    } else {
      name += c;
    }
  }
  return name;
}

bool HasMsiTables(const CompoundFile& file) {
  if (file.Entries().empty()) return false;
  for (const std::size_t index : file.Entries()[0].children) {
    const CompoundEntry& entry = file.Entries()[index];
    if (!entry.storage && !entry.name.empty() && entry.name.front() == kTableMark) return true;
  }
  return false;
}

std::optional<std::size_t> FindMsiStream(const CompoundFile& file, std::u16string_view name) {
  for (const std::size_t index : file.Entries()[0].children) {
    const CompoundEntry& entry = file.Entries()[index];
    bool table = false;
    if (!entry.storage && DecodeMsiStreamName(entry.name, table) == name && !table) return index;
  }
  return std::nullopt;
}

bool ReadMsiLayout(const CompoundFile& file, MsiLayout& layout, std::u16string& error) {
  layout = {};
  if (file.Entries().empty()) {
    error = u"an empty compound file";
    return false;
  }
  Database db(file);
  if (!db.Load(error)) return false;
  if (db.unknownCodePage_ != 0)
    layout.notes.push_back(u"an installer in code page " +
                           Decimal(static_cast<std::int64_t>(db.unknownCodePage_)) +
                           u", which this system has no table for: its names are shown as "
                           u"Windows-1252");
  layout.mergeModuleCabinet = FindMsiStream(file, u"MergeModule.CABinet");

  Database::Table folderRows;
  Database::Table componentRows;
  Database::Table fileRows;
  Database::Table mediaRows;
  if (!db.ReadRows(u"Directory", folderRows, error) ||
      !db.ReadRows(u"Component", componentRows, error) || !db.ReadRows(u"File", fileRows, error) ||
      !db.ReadRows(u"Media", mediaRows, error))
    return false;

  std::map<std::u16string, Folder> folders;
  {
    const auto key = folderRows.Find(u"Directory");
    const auto parent = folderRows.Find(u"Directory_Parent");
    const auto name = folderRows.Find(u"DefaultDir");
    if (key && parent && name)
      for (std::size_t row = 0; row < folderRows.rows; ++row)
        folders[db.String(folderRows.values[*key][row])] = {
            db.String(folderRows.values[*parent][row]),
            TargetName(db.String(folderRows.values[*name][row]))};
  }
  std::map<std::u16string, std::u16string> componentFolder;
  {
    const auto key = componentRows.Find(u"Component");
    const auto folder = componentRows.Find(u"Directory_");
    if (key && folder)
      for (std::size_t row = 0; row < componentRows.rows; ++row)
        componentFolder[db.String(componentRows.values[*key][row])] =
            db.String(componentRows.values[*folder][row]);
  }
  {
    const auto key = fileRows.Find(u"File");
    const auto component = fileRows.Find(u"Component_");
    const auto name = fileRows.Find(u"FileName");
    const auto sequence = fileRows.Find(u"Sequence");
    if (fileRows.rows != 0 && (!key || !component || !name || !sequence)) {
      error = u"the File table lacks a column it needs";
      return false;
    }
    std::map<std::u16string, std::optional<std::u16string>> folderPaths;
    std::uint64_t pathUnits = 0;
    for (std::size_t row = 0; row < fileRows.rows; ++row) {
      MsiFile entry;
      entry.key = db.String(fileRows.values[*key][row]);
      entry.sequence =
          Database::Integer(fileRows.columns[*sequence], fileRows.values[*sequence][row])
              .value_or(0);
      const std::u16string fileName = LongName(db.String(fileRows.values[*name][row]));
      const auto folder = componentFolder.find(db.String(fileRows.values[*component][row]));
      std::optional<std::u16string> folderPath;
      if (folder != componentFolder.end()) {
        auto [known, added] = folderPaths.try_emplace(folder->second);
        if (added) known->second = FolderPath(folders, folder->second);
        folderPath = known->second;
      }
      if (!folderPath) {
        layout.problems.push_back(u"file " + entry.key + u": its folder cannot be resolved");
        folderPath = u"";
      }
      entry.path = folderPath->empty() ? fileName : *folderPath + u'/' + fileName;
      // Paths are made per file: a database whose folders nest deep under long names, named
      // by millions of rows, would otherwise make gigabytes of them.
      pathUnits += entry.path.size();
      if (pathUnits > kMaxPathUnits) {
        layout.problems.push_back(u"the File table's paths exceed " +
                                  Decimal(static_cast<std::int64_t>(kMaxPathUnits)) +
                                  u" characters: the rest are not read");
        break;
      }
      layout.files.push_back(std::move(entry));
    }
  }
  {
    const auto last = mediaRows.Find(u"LastSequence");
    const auto cabinet = mediaRows.Find(u"Cabinet");
    if (last && cabinet)
      for (std::size_t row = 0; row < mediaRows.rows; ++row)
        layout.media.push_back(
            {Database::Integer(mediaRows.columns[*last], mediaRows.values[*last][row]).value_or(0),
             db.String(mediaRows.values[*cabinet][row])});
    std::stable_sort(
        layout.media.begin(), layout.media.end(),
        [](const MsiMedia& a, const MsiMedia& b) { return a.lastSequence < b.lastSequence; });
  }
  return true;
}

}  // namespace quillon::pkg
