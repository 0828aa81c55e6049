// The facts the core tells about a PE image, each taken from the PE model (pe_model.h): the
// probe's bit width, the image inspection (image_inspection.h), the image details
// (image_details.h) and the certificate table's layout (authenticode_layout.h). The model must
// have been read with the parts each one names. Stateless; any thread may call these. The
// entry points that take a file (InspectOpenImage and the others in those headers) are thin
// wrappers over these.
#pragma once

#include <optional>

#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "pe/pe_model.h"

namespace quillon::pe {

// The probe's verdict: reads the kind and nothing more.
TImageKind ImageKindOf(const ByteSource& source);

// From a model read with (at least) kInspectionParts.
ImageInspection InspectionOf(const Model& model);
// From a model read with (at least) kDetailsParts; nothing when it is not a PE image.
std::optional<ImageDetails> DetailsOf(const Model& model);

}  // namespace quillon::pe
