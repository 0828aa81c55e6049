// quillon-scan's field formats for one listed file: the core's one field table
// (scan/record_fields.h), under the names the command line's code uses.
#pragma once

#include "scan/record_fields.h"

namespace quillon::cli {

using quillon::ClrFlagNames;
using quillon::ExemptFlagNames;
using quillon::FieldFormat;
using quillon::FieldSelection;
using quillon::IsoLocalTime;
using quillon::JsonRecord;
using quillon::MachineField;
using quillon::RunsAsField;
using quillon::TsvHeader;
using quillon::TsvRecord;
using quillon::TsvText;

}  // namespace quillon::cli
