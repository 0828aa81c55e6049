// The 36 lines the result box holds from start-up until the first scan.
#pragma once

#include <string>
#include <vector>

namespace quillon {

std::vector<std::u16string> HelpTextLines();

}  // namespace quillon
