// The executable: everything happens in ambervane::main.
#include "app/main.h"

int main(int argc, char** argv) {
  return ambervane::main::run(argc, argv);
}
