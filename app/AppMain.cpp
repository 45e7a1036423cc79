// The program entry.
#include "app/AppEntry.h"

int main(int argc, char** argv) {
  return MorvaneMain(argc, argv);
}
