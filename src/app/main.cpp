#include <cstdio>

int main() {
  std::puts("Harmonova: the application is not wired to a window yet.");
  return 0;
}
