// The bitness probe: tells from a file's PE header whether it is a 32-bit or a 64-bit image.
// Stateless and safe to call from any thread. Touches the file read-only and leaves nothing
// open on any way out. Never throws.
#pragma once

#include <filesystem>

namespace quillon {

enum TImageKind {
  ikUnknown,  // not a PE image, not a regular file, or it could not be opened or read
  ik32Bit,    // PE32 image
  ik64Bit,    // PE32+ image
};

// Reads the DOS signature, e_lfanew, the NT signature and the optional header magic.
TImageKind GetImageKind(const std::filesystem::path& fileName);

// The bit-width code: 64, 32, -1 (exists but not a PE image, or unreadable), -2 (no file:
// nothing there, a dangling link, or a directory).
int GetImageBitness(const std::filesystem::path& fileName);

// The code of a verdict for a file known to exist.
int BitnessOf(TImageKind kind);

}  // namespace quillon
