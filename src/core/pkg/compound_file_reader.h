// Our own reader of OLE compound files (MSI, MSM, MSP), in portable C++ over a pe::ByteSource:
// the Windows build's pkg::OpenCompoundFile (container_win32.cpp hands over to it), and on
// Linux the same code beside libgsf's reading, for the tests and the fuzzer to compare and for
// an MSI with MsiDigitalSignatureEx (compound_file_gsf.cpp hands it over: it gives the times).
//
// Threads: as container.h says, a file is used by one thread; separate files may be read at
// once. The source is the caller's and outlives the file and every stream source made from it.
#pragma once

#include <memory>
#include <string>

#include "pkg/container.h"

namespace quillon::pkg {

// Null with error set when source is no compound file we can read: a header that is not one,
// a FAT, directory or mini stream whose sector chain loops or leaves the file, a directory tree
// that loops or names an entry twice. A damaged stream only fails its own ReadStream.
std::unique_ptr<CompoundFile> OpenOwnCompoundFile(const pe::ByteSource& source,
                                                  std::u16string& error);

}  // namespace quillon::pkg
