#include "pe/VEL_DLL_Utils.h"

#include "scan/file_facts.h"

namespace quillon {

int BitnessOf(TImageKind kind) {
  switch (kind) {
    case ik32Bit:
      return 32;
    case ik64Bit:
      return 64;
    case ikUnknown:
      break;
  }
  return -1;
}

int GetImageBitness(const std::filesystem::path& fileName) {
  if (!FileExists(fileName)) return -2;
  return BitnessOf(GetImageKind(fileName));
}

}  // namespace quillon
