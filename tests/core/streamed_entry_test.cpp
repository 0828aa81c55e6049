// A large entry read as a stream (pkg/streamed_entry.h): reads ahead go on with the stream,
// reads behind it of pages not kept read the entry again, and every way it cannot go on fails
// the read with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "pkg/streamed_entry.h"
#include "text/text.h"

namespace quillon::pkg {
namespace {

constexpr std::size_t kPage = StreamedEntrySource::kPageBytes;

// An entry's bytes handed out in uneven chunks, as a decompressor does, ending early when
// told to, or failing.
class FakeStream final : public EntryStream {
 public:
  FakeStream(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t cut)
      : bytes_(bytes), at_(at), cut_(cut) {}
  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error) override {
    if (at_ >= cut_ && cut_ < bytes_.size()) {
      error = u"corrupt deflate data";
      return -1;
    }
    const std::size_t n = std::min({buffer.size(), bytes_.size() - at_, std::size_t{7000}});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return static_cast<std::int64_t>(n);
  }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t at_;
  std::size_t cut_;
};

struct Step {
  std::uint64_t offset;
  std::size_t n;
  bool ok;
};

TEST(StreamedEntry, ReadsAheadStreamBehindReadAgain) {
  std::vector<unsigned char> bytes(5 * kPage + 123);
  std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
  const std::uint64_t size = bytes.size();
  struct Case {
    const char* name;
    std::size_t head;      // bytes already read, the first stream after them
    std::size_t kept;      // pages kept, in bytes
    int passes;            // at most
    std::size_t cut;       // the stream fails here (size: never)
    std::uint64_t stated;  // the size the container states
    std::vector<Step> steps;
    int passesTaken;
    std::u16string error;  // part of the reason, when a read fails
  };
  const Case cases[] = {
      {"forward only: one pass",
       0,
       16 << 20,
       4,
       bytes.size(),
       size,
       {{0, 10, true}, {kPage + 5, 2 * kPage, true}, {size - 3, 3, true}},
       1,
       u""},
      {"a page asked for again is kept",
       0,
       16 << 20,
       4,
       bytes.size(),
       size,
       {{0, 10, true}, {3 * kPage, 10, true}, {0, kPage, true}, {3 * kPage + 9, 2, true}},
       1,
       u""},
      {"behind, not kept: read again",
       0,
       0,
       4,
       bytes.size(),
       size,
       {{4 * kPage, 10, true}, {kPage, 10, true}, {4 * kPage, 10, true}, {0, 10, true}},
       3,
       u""},
      {"a head not on a page's bound carries on",
       kPage + 100,
       0,
       4,
       bytes.size(),
       size,
       {{kPage + 50, 100, true}, {2 * kPage, 8, true}, {10, 5, true}},
       1,
       u""},
      {"no more passes than allowed",
       0,
       0,
       2,
       bytes.size(),
       size,
       {{4 * kPage, 10, true}, {kPage, 10, true}, {0, 10, false}},
       2,
       u"read from its start 2 times"},
      {"shorter than stated",
       0,
       16 << 20,
       4,
       bytes.size(),
       size + kPage,
       {{0, 10, true}, {size + 10, 10, false}},
       1,
       u"ends before"},
      {"a corrupt stream fails, and so does reading it again",
       0,
       16 << 20,
       3,
       2 * kPage,
       size,
       {{0, 10, true}, {3 * kPage, 10, false}, {3 * kPage, 10, false}},
       2,
       u"corrupt deflate data"},
      {"outside the entry", 0, 16 << 20, 4, bytes.size(), size, {{size - 2, 3, false}}, 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStream first(bytes, c.head, c.cut);
    int reopened = 0;
    std::vector<std::unique_ptr<FakeStream>> made;
    StreamedEntrySource::Options options;
    options.keptBytes = c.kept;
    options.passes = c.passes;
    const StreamedEntrySource source(
        c.stated, std::vector<unsigned char>(bytes.begin(), bytes.begin() + c.head), &first,
        [&](std::u16string&) -> std::unique_ptr<EntryStream> {
          ++reopened;
          return std::make_unique<FakeStream>(bytes, 0, c.cut);
        },
        [](std::uint64_t, std::u16string&) { return true; }, options);
    for (const Step& step : c.steps) {
      std::vector<unsigned char> out(step.n);
      const bool ok = source.ReadAt(step.offset, out.data(), out.size());
      EXPECT_EQ(ok, step.ok) << step.offset;
      if (ok && step.ok) {
        EXPECT_TRUE(std::equal(out.begin(), out.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(step.offset)));
      }
    }
    EXPECT_EQ(source.Passes(), c.passesTaken);
    EXPECT_EQ(reopened, c.passesTaken - 1);
    if (c.error.empty())
      EXPECT_TRUE(source.Error().empty()) << Utf16ToUtf8(source.Error());
    else
      EXPECT_NE(source.Error().find(c.error), std::u16string::npos) << Utf16ToUtf8(source.Error());
  }
}

// What the package's budget (or a cancel) refuses is not read, and says why.
TEST(StreamedEntry, TheBudgetStopsIt) {
  std::vector<unsigned char> bytes(4 * kPage, 7);
  FakeStream first(bytes, 0, bytes.size());
  std::uint64_t charged = 0;
  const StreamedEntrySource source(bytes.size(), {}, &first, nullptr,
                                   [&](std::uint64_t n, std::u16string& why) {
                                     if (charged + n > 2 * kPage) {
                                       why = u"not read: the package's limit was reached";
                                       return false;
                                     }
                                     charged += n;
                                     return true;
                                   },
                                   {});
  unsigned char out[4];
  EXPECT_TRUE(source.ReadAt(kPage, out, 4));
  EXPECT_FALSE(source.ReadAt(3 * kPage, out, 4));
  EXPECT_EQ(source.Error(), u"not read: the package's limit was reached");
  EXPECT_EQ(charged, 2 * kPage);
}

}  // namespace
}  // namespace quillon::pkg
