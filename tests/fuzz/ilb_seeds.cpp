// Writes the seed corpus of the library reader's fuzz target: a few small,
// valid library files built by the test helpers. Usage: ilb_seeds FOLDER
#include <cstdio>

#include "tests/support/fixtures.h"
#include "tests/support/ilb_builders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  tt::make_dirs(argv[1]);
  const int count = tt::write_ilb_seeds(argv[1]);
  printf("%d seed files in %s\n", count, argv[1]);
  return count > 0 ? 0 : 1;
}
