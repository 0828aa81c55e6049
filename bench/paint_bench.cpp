// quillon_paint_bench: what drawing one screen of the result box costs when its lines are
// names in many scripts (Chinese, Japanese, Korean, Arabic, Hebrew, Devanagari, Thai, emoji,
// combining marks): each frame scrolls to lines never laid out before (every line shaped
// anew), then the same screen again (layouts reused). Prints milliseconds per frame.
//
//   quillon_paint_bench [--frames N]      (QT_QPA_PLATFORM=offscreen works)
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/line_document.h"
#include "result_view.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  int frames = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
  const std::vector<std::u16string> names = {
      u"\u4E2D\u6587\u7A0B\u5E8F",
      u"\u65E5\u672C\u8A9E\u306E\u30E9\u30A4\u30D6\u30E9\u30EA",
      u"\uD55C\uAD6D\uC5B4",
      u"\u0645\u0643\u062A\u0628\u0629",
      u"\u05E1\u05E4\u05E8\u05D9\u05D9\u05D4",
      u"\u0928\u092E\u0938\u094D\u0924\u0947",
      u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
      u"caf\u0065\u0301",
      u"rocket\U0001F680",
      u"family\U0001F468\u200D\U0001F469\u200D\U0001F467",
      u"\u1112\u1161\u11AB",
      u"\u30AB\u3099",
      u"plain",
      u"\U0001F1EF\U0001F1F5"};
  quillon::LineDocument document;
  std::vector<std::u16string> lines;
  const int count = 100000;
  for (int i = 0; i < count; ++i)
    lines.push_back(u"64bits - /srv/build/" +
                    std::u16string(names[static_cast<std::size_t>(i) % names.size()]) + u"/" +
                    names[static_cast<std::size_t>(i * 7) % names.size()] +
                    u".dll - 512 bytes - 2026-12-16 19:14");
  document.SetLines(lines);
  TRichEditView view(document);
  view.resize(784, 321);
  view.show();
  QElapsedTimer waited;
  waited.start();
  while ((view.windowHandle() == nullptr || !view.windowHandle()->isExposed()) &&
         waited.elapsed() < 5000)
    app.processEvents(QEventLoop::AllEvents, 50);
  app.processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  const auto measure = [&](bool fresh) {
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < frames; ++f) {
      // A screen of lines not laid out yet, or the same screen again.
      if (fresh) bar->setValue((f * 997) % std::max(1, bar->maximum()));
      view.viewport()->repaint();
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / frames;
  };
  const double fresh = measure(true);
  const double reused = measure(false);
  std::printf(
      "lines on screen: %d\nnew lines each frame: %.2f ms per frame\nsame lines again: %.2f ms per "
      "frame\n",
      bar->pageStep(), fresh, reused);
  return 0;
}
