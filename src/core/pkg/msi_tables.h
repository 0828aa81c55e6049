// What an installer database (MSI, MSM) says about its files: each file's key (the name it
// has inside the cabinets), the path it would have once installed, and which cabinet holds
// which files. Read from the database's own tables in a compound file (container.h): the
// string pool, _Columns, then File, Component, Directory and Media. Our own code on both
// systems: no Debian library reads MSI tables from a stream in memory, and the system's
// msi.dll only opens files by name. Every reference is bounds-checked: a database that lies
// gives problems (said as gaps), never a crash.
//
// Paths: a folder the system sets (the installer's system folder properties) is named by its key
// ("ProgramFiles64Folder") and ends the path upwards; other folders and files by their long
// target names, so core.dll reads "ProgramFiles64Folder/Contoso/App/core.dll", and a folder of
// its own right under the root (TARGETDIR) by its name ("Tools/x.dll").
//
// Threads: plain functions over the caller's compound file, on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/container.h"

namespace quillon::pkg {

// A stream's stored name decoded (MSI packs two name characters into one); table is set when
// the name carries the table mark.
std::u16string DecodeMsiStreamName(std::u16string_view stored, bool& table);

struct MsiFile {
  std::u16string key;   // the File table's key: the file's name in its cabinet
  std::u16string path;  // installed, '/'-separated
  std::int64_t sequence = 0;
};

struct MsiMedia {
  std::int64_t lastSequence = 0;
  std::u16string cabinet;  // "#Data1.cab": a stream inside the package; else a file beside it
};

struct MsiLayout {
  std::vector<MsiFile> files;
  std::vector<MsiMedia> media;  // by last sequence
  // The merge module's one cabinet stream ("MergeModule.CABinet"), when there is one.
  std::optional<std::size_t> mergeModuleCabinet;
  std::vector<std::u16string> problems;  // what could not be read, each a gap
  // What was read, but not exactly, each a note (said as "'app.msi' is <note>").
  std::vector<std::u16string> notes;
};

// False, with error set, when the database's tables cannot be read at all (no string pool, no
// column table); a missing File table is an empty layout.
bool ReadMsiLayout(const CompoundFile& file, MsiLayout& layout, std::u16string& error);

// Whether the compound file holds an installer database's tables at all: one root stream with
// the table mark. A compound file without (a document, a Visual Studio macro project) is no
// installer, not a broken one.
bool HasMsiTables(const CompoundFile& file);

// The root stream of that decoded name (not a table), if any.
std::optional<std::size_t> FindMsiStream(const CompoundFile& file, std::u16string_view name);

}  // namespace quillon::pkg
