#include "tracker.h"

int main() {
  return zeltrak::runTracker();
}
