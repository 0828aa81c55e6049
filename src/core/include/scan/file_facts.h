// What the result list asks the file system about one found file, and how paths turn into
// the text a line shows. Platform code lives in file_facts_posix.cpp / file_facts_win32.cpp.
// Safe to call from any thread. ReadOpenFile's only state is per thread: on POSIX, the folder
// a reader last opened again (below).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pe/VEL_DLL_Utils.h"
#include "pe/byte_source.h"
#include "scan/search.h"
#include "verify/signature.h"

namespace quillon {

// Is a file (not a directory) there, links followed.
bool FileExists(const std::filesystem::path& path);

// Stage 2 of a found file's record, and stage 3 when stages.image asks for it: what the
// open file tells (its code, the size of the entry itself, a link's own size, and the
// creation time, links followed), read in one pass, by name in the walk's folder while it is
// open, else in the folder opened again from the path. False when it is not to be listed
// (nothing there, a dangling link, a directory, gone before it could be opened). Waits
// while the process has no descriptor to spare rather than answering -1; gives up (false)
// when cancel becomes true meanwhile. A reader thread keeps the folder it last opened
// until it reads a file elsewhere or ends: one descriptor per reader. With stages.signatures
// (and the image asked for), a PE image's signatures are checked on the same open file; the
// load check is not done here (result_lines.h: ReadFoundRecord).
bool ReadOpenFile(FoundFile& file, const std::atomic<bool>* cancel, const FileStages& stages = {});

// The probe's code and, when inspect asks, stage 3 (the image inspection and details) of a
// record from any source of its bytes: the one reading of a file's facts, which ReadOpenFile
// does on an open file and a package entry (pkg/package.h) on its bytes in memory. The kind
// read, so that the caller can tell "not an image" from a read that failed.
TImageKind ReadImageFacts(const pe::ByteSource& source, FileRecord& record, bool inspect);

// The text of a native path, and back, without loss. POSIX names are bytes: those that are not
// UTF-8 are kept in the text as NameToText keeps them (text.h), and show as U+FFFD in a line.
std::u16string PathToText(const std::filesystem::path& path);
std::filesystem::path TextToPath(std::u16string_view text);
// A path's text as the bytes output that must reach the same file writes: POSIX gives the name's
// exact bytes; Windows gives UTF-8 (where a name's unpaired surrogate becomes U+FFFD).
std::string PathBytes(std::u16string_view text);
// Whether those bytes are not UTF-8, so that a Unicode-only format cannot hold the path exactly.
bool PathNeedsBytes(std::u16string_view text);

}  // namespace quillon
