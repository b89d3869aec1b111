// One file for every program: a program is this file linked with its
// build's row (build/pellarn-N.cpp) and a platform half.
#include "app/run.hpp"

int main(int argc, char** argv) {
  // Only the Win32 half can fail here: no room for the split command line.
  if (!platform::Startup(argc, argv)) FailOutOfMemory();
  RunSequence();
}
