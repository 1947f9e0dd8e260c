/* The start-up bar: a C program that only prints "0", as `dovi print` does
 * on a system with no packages installed. */
#include <stdio.h>

int main(void) {
  fputs("0\n", stdout);
  return 0;
}
