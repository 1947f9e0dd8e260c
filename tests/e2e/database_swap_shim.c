/* Loaded with LD_PRELOAD into one run of the tool: the first open of the
 * package database renames /var/lib/pkg/db.next over it just before, as a
 * pkgadd that lands between the run's status call on the path and its open
 * would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

static const char kDb[] = "/var/lib/pkg/db";
static int swapped;

static void swap_database(const char* path) {
  if (!swapped && strcmp(path, kDb) == 0) {
    swapped = 1;
    rename("/var/lib/pkg/db.next", kDb);
  }
}

static mode_t mode_argument(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  swap_database(path);
  int (*real)(int, const char*, int, ...);
  *(void**)&real = dlsym(RTLD_NEXT, "openat");
  return real(dir_fd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  swap_database(path);
  int (*real)(const char*, int, ...);
  *(void**)&real = dlsym(RTLD_NEXT, "open");
  return real(path, flags, mode);
}
