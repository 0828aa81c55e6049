// quillon_sort_lines: writes the sort benchmark's 200,000 result lines, UTF-8, one a line, so
// that GNU sort can sort the very lines BM_SortLines sorts (sort_compare.sh).
//   quillon_sort_lines [--ascii] FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "text/text.h"

int main(int argc, char** argv) {
  const bool asciiOnly = argc == 3 && std::strcmp(argv[1], "--ascii") == 0;
  if (argc != (asciiOnly ? 3 : 2)) {
    std::fputs("usage: quillon_sort_lines [--ascii] FILE\n", stderr);
    return 2;
  }
  const char* file = argv[argc - 1];
  std::string text;
  for (const auto& line : quillon::bench::MakeResultLines(quillon::bench::kSortLineCount,
                                                          quillon::bench::kSortSeed, asciiOnly))
    text += quillon::Utf16ToUtf8(line) + '\n';
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    std::perror(file);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
