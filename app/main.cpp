// The desktop application's entry point. Command-line arguments are not read
// (Qt takes its own options, such as -platform).
#include <QApplication>

#include "TarvexApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return theApp.WinMain();
}
