#include "driver.h"

int main() {
  return zeltrak::runTracker();
}
