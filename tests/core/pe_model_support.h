// The PE model read from bytes in memory (every read checked against their bounds) and from
// the same bytes written to a file, for the tests that hold both to one answer.
#pragma once

#include <cstring>
#include <filesystem>
#include <optional>

#include "pe/pe_model.h"
#include "test_support.h"

namespace quillon::test {

inline constexpr pe::Parts kAllParts = pe::kInspectionParts | pe::kDetailsParts | pe::kCertificates;

// Bytes in memory; a read outside them is recorded and fails.
class CheckedSource final : public pe::ByteSource {
 public:
  explicit CheckedSource(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
      outside = true;
      return false;
    }
    if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }
  mutable bool outside = false;

 private:
  const Bytes& bytes_;
};

// The model of a file through the file source (the platform's own open and positioned reads);
// nothing when it cannot be opened.
std::optional<pe::Model> ModelOfFile(const std::filesystem::path& file, pe::Parts parts);

}  // namespace quillon::test
