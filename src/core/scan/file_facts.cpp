// The facts of a file's bytes, whatever holds them (file_facts.h: ReadImageFacts).
#include "pe/VEL_DLL_Utils.h"
#include "pe/pe_facts.h"
#include "scan/file_facts.h"

namespace quillon {

TImageKind ReadImageFacts(const pe::ByteSource& source, FileRecord& record, bool inspect) {
  TImageKind kind;
  if (inspect) {
    // One model for the inspection and the details: the first kilobyte is read once.
    const pe::Model model = pe::ReadModel(source, pe::kInspectionParts | pe::kDetailsParts);
    record.details = pe::DetailsOf(model);
    record.image = pe::InspectionOf(model);
    kind = record.image->kind;
  } else {
    kind = pe::ImageKindOf(source);
  }
  record.bitnessCode = BitnessOf(kind);
  return kind;
}

}  // namespace quillon
