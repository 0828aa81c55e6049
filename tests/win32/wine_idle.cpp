// Sleeps until wineserver -k ends it. Started detached before the Windows tests, it keeps
// Wine's server and its background processes alive with their standard streams on /dev/null,
// so they never hold ctest's output pipe open.
#include <windows.h>

int main() {
  for (;;) Sleep(INFINITE);
}
