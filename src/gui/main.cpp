// Start-up: the application, the one main window, the message loop.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Unit1.h"
#include "branding.h"

namespace {

// Without a display Qt would print a stack of plugin warnings and abort; one clear line is
// more useful.
bool HaveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return true;  // the user chose one
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

QIcon MainIcon() {
  QIcon icon;
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 72, 96, 128, 256})
    icon.addFile(QStringLiteral(":/icons/quillon-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before Qt starts, so it works without a display (a package check, a script).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("quillon %s\n", quillon::branding::kVersion);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
#ifndef Q_OS_WIN
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "quillon: no display (DISPLAY is not set); start it from a desktop session, or "
                 "without one as: xvfb-run -a %s\n",
                 argv[0]);
    return 1;
  }
#endif
  QApplication app(argc, argv);
  app.setWindowIcon(MainIcon());
  app.setDesktopFileName(QStringLiteral("quillon"));
  Form1 = new TForm1;
  Form1->setAttribute(Qt::WA_DeleteOnClose);
  Form1->show();
  const int status = app.exec();
  Form1 = nullptr;
  return status;
}
