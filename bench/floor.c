/* The floor for `dovi print`: only the file work that any correct
 * implementation must do for the same count, done as cheaply as this machine
 * allows.
 *
 *   floor [-c] [-l adapt|list|stat]
 *
 * Warm (default): the database's status, one read of the cache file
 * ($XDG_CACHE_HOME/dovi.json, else $HOME/.cache/dovi.json), the prt-get
 * configuration read once, one existence test per prtdir tried and one
 * Pkgfile read per package found, relative to its prtdir's descriptor.
 * Cold (-c): the package database streamed through a buffer in place of the
 * cache file.
 *
 * Existence tests (-l): "stat" makes one status call per test, relative to a
 * directory descriptor opened once per prtdir; "list" takes one directory
 * listing per prtdir on first use and answers from it, confirming symbolic
 * links and entries of unknown type with a status call; "adapt" (default)
 * makes status calls until the listing pays for itself, which makes it at
 * least as fast as either of the two.
 *
 * It prints the number of installed packages whose "version-release" in the
 * ports tree differs from the installed version, as `dovi print` does. It
 * leaves out what costs dovi time but no file work: UTF-8 validation,
 * Unicode white space, the JSON rules beyond the shape dovi writes, and
 * writing the cache file. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define DB_PATH "/var/lib/pkg/db"
#define CONF_PATH "/etc/prt-get.conf"
#define MAX_PRTDIRS 64
#define DB_BUFFER (256 * 1024)

/* Installed packages: name and version as offsets into one arena. */
struct package {
  uint32_t name, name_len, version, version_len; /* version_len UINT32_MAX: none */
};

static char* arena;
static size_t arena_len, arena_cap;
static struct package* packages;
static size_t package_count, package_cap;

static void die(const char* what) {
  perror(what);
  exit(2);
}

static uint32_t arena_add(const char* s, size_t n) {
  if (arena_len + n > arena_cap) {
    arena_cap = (arena_len + n) * 2 + 65536;
    arena = realloc(arena, arena_cap);
    if (!arena) die("realloc");
  }
  memcpy(arena + arena_len, s, n);
  arena_len += n;
  return (uint32_t)(arena_len - n);
}

static void add_package(const char* name, size_t name_len, const char* version, size_t version_len,
                        int has_version) {
  if (package_count == package_cap) {
    package_cap = package_cap * 2 + 1024;
    packages = realloc(packages, package_cap * sizeof *packages);
    if (!packages) die("realloc");
  }
  struct package* p = &packages[package_count++];
  p->name = arena_add(name, name_len);
  p->name_len = (uint32_t)name_len;
  if (has_version) {
    p->version = arena_add(version, version_len);
    p->version_len = (uint32_t)version_len;
  } else {
    p->version = 0;
    p->version_len = UINT32_MAX;
  }
}

static int is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int is_blank(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!is_space((unsigned char)s[i])) return 0;
  return 1;
}

/* Whole small file into a malloc'd buffer; NULL when it cannot be read. */
static char* read_small(int dirfd, const char* path, size_t* len) {
  const int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  size_t cap = fstat(fd, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size + 1 : 4096;
  char* buf = malloc(cap);
  size_t used = 0;
  for (;;) {
    if (used == cap) buf = realloc(buf, cap *= 2);
    const ssize_t n = read(fd, buf + used, cap - used);
    if (n <= 0) break;
    used += (size_t)n;
  }
  close(fd);
  *len = used;
  return buf;
}

/* --- the installed-package list ------------------------------------------ */

/* A JSON string at *p (after its opening quote) into the arena form; only
 * the escapes dovi writes are decoded. */
static const char* json_string(const char* p, const char* end, char* out, size_t* out_len) {
  size_t n = 0;
  while (p < end && *p != '"') {
    if (*p == '\\' && p + 1 < end) {
      ++p;
      switch (*p) {
        case 'n': out[n++] = '\n'; break;
        case 't': out[n++] = '\t'; break;
        case 'r': out[n++] = '\r'; break;
        case 'b': out[n++] = '\b'; break;
        case 'f': out[n++] = '\f'; break;
        default: out[n++] = *p; break;
      }
      ++p;
    } else {
      out[n++] = *p++;
    }
  }
  *out_len = n;
  return p + 1;
}

/* The cache record's "data": [["name","version"|null],...]. */
static void read_cache(void) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  char path[4096];
  if (xdg && xdg[0] == '/')
    snprintf(path, sizeof path, "%s/dovi.json", xdg);
  else if (home)
    snprintf(path, sizeof path, "%s/.cache/dovi.json", home);
  else
    exit(2);
  size_t len;
  char* text = read_small(AT_FDCWD, path, &len);
  if (!text) die(path);
  const char* end = text + len;
  const char* p = strstr(text, "\"data\":[");
  if (!p) exit(2);
  p += 8;
  char* name = malloc(len + 1);
  char* version = malloc(len + 1);
  while (p < end && *p == '[') {
    size_t name_len, version_len;
    p = json_string(p + 2, end, name, &name_len); /* after [" */
    ++p;                                          /* , */
    int has_version = *p == '"';
    if (has_version) {
      p = json_string(p + 1, end, version, &version_len);
    } else {
      version_len = 0;
      p += 4; /* null */
    }
    add_package(name, name_len, version, version_len, has_version);
    ++p; /* ] */
    if (*p == ',') ++p;
  }
  free(name);
  free(version);
  free(text);
}

/* Streams the database: a record's first non-blank line is the name, the
 * next line the version, then lines up to a blank one are skipped. */
static void read_database(void) {
  const int fd = open(DB_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(DB_PATH);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  char* buf = malloc(DB_BUFFER);
  size_t cap = DB_BUFFER, begin = 0, end = 0;
  int eof = 0;
  enum { NAME, VERSION, REST } state = NAME;
  size_t name_off = 0, name_len = 0; /* the pending name, in the arena */
  for (;;) {
    char* nl = memchr(buf + begin, '\n', end - begin);
    size_t line_end;
    if (nl) {
      line_end = (size_t)(nl - buf);
    } else if (!eof) {
      memmove(buf, buf + begin, end - begin);
      end -= begin;
      begin = 0;
      if (end == cap) buf = realloc(buf, cap *= 2);
      const ssize_t n = read(fd, buf + end, cap - end);
      if (n < 0) die("read");
      if (n == 0) eof = 1;
      end += (size_t)n;
      continue;
    } else if (begin < end) {
      line_end = end; /* last line without LF */
    } else {
      break;
    }
    const char* line = buf + begin;
    size_t len = line_end - begin;
    if (nl && len > 0 && line[len - 1] == '\r') --len;
    begin = line_end + (nl != NULL);
    switch (state) {
      case NAME:
        if (!is_blank(line, len)) {
          name_off = arena_add(line, len);
          name_len = len;
          state = VERSION;
        }
        break;
      case VERSION:
        /* The name is in the arena already; add the entry around it. */
        if (package_count == package_cap) {
          package_cap = package_cap * 2 + 1024;
          packages = realloc(packages, package_cap * sizeof *packages);
        }
        packages[package_count].name = (uint32_t)name_off;
        packages[package_count].name_len = (uint32_t)name_len;
        packages[package_count].version = arena_add(line, len);
        packages[package_count].version_len = (uint32_t)len;
        ++package_count;
        state = REST;
        break;
      case REST:
        /* Most skipped lines are file paths that start with a letter. */
        if (len == 0 || (is_space((unsigned char)line[0]) && is_blank(line, len))) state = NAME;
        break;
    }
  }
  close(fd);
  free(buf);
}

/* --- prtdirs and existence tests ---------------------------------------- */

struct entry {
  const char* name; /* NUL-terminated, in the listing buffer */
  uint32_t hash, len;
  unsigned char type;
};

struct prtdir {
  char value[4096];
  int fd;      /* -1 until opened; -2 when it cannot be opened */
  int listed;  /* 0 not yet, 1 listing taken, -1 cannot be listed */
  size_t probes;  /* existence tests so far */
  size_t entries; /* estimated from the directory's status */
  char* names; /* the raw listing */
  struct entry* table;
  uint32_t mask;
};

static struct prtdir prtdirs[MAX_PRTDIRS];
static int prtdir_count;
enum { STAT, LIST, ADAPT };
static int strategy = ADAPT;
/* For ADAPT: lookups done so far and in all. */
static size_t lookups_done, lookups_total;

static uint32_t hash_name(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 16777619u;
  return h;
}

static void read_conf(void) {
  size_t len;
  char* text = read_small(AT_FDCWD, CONF_PATH, &len);
  if (!text) return; /* every lookup then fails */
  const char* p = text;
  const char* end = text + len;
  while (p < end && prtdir_count < MAX_PRTDIRS) {
    const char* nl = memchr(p, '\n', (size_t)(end - p));
    const char* line_end = nl ? nl : end;
    if (line_end - p > 7 && memcmp(p, "prtdir ", 7) == 0) {
      const char* v = p + 7;
      const char* e = line_end;
      while (v < e && is_space((unsigned char)*v)) ++v;
      while (e > v && is_space((unsigned char)e[-1])) --e;
      struct prtdir* d = &prtdirs[prtdir_count++];
      /* the probe path is "/" + value */
      d->value[0] = '/';
      memcpy(d->value + 1, v, (size_t)(e - v));
      d->value[1 + (e - v)] = 0;
      d->fd = -1;
    }
    p = line_end + 1;
  }
  free(text);
}

static int prtdir_fd(struct prtdir* d) {
  if (d->fd == -1) {
    d->fd = -2;
    if (strategy != STAT) d->fd = open(d->value, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d->fd < 0) d->fd = open(d->value, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d->fd < 0) d->fd = -2;
  }
  return d->fd;
}

static void take_listing(struct prtdir* d) {
  d->listed = -1;
  const int fd = prtdir_fd(d);
  struct stat st;
  /* Without search permission nothing below is found, listed or not. */
  if (fd < 0 || fstatat(fd, ".", &st, 0) != 0) return;
  size_t cap = 256 * 1024, used = 0;
  char* buf = malloc(cap);
  for (;;) {
    if (cap - used < 65536) buf = realloc(buf, cap *= 2);
    const long n = syscall(SYS_getdents64, fd, buf + used, cap - used);
    if (n < 0) {
      free(buf);
      return;
    }
    if (n == 0) break;
    used += (size_t)n;
  }
  size_t count = 0;
  for (size_t off = 0; off < used; off += ((struct dirent64*)(buf + off))->d_reclen) ++count;
  uint32_t size = 16;
  while (size < count * 2) size *= 2;
  d->table = calloc(size, sizeof *d->table);
  d->mask = size - 1;
  for (size_t off = 0; off < used; off += ((struct dirent64*)(buf + off))->d_reclen) {
    struct dirent64* e = (struct dirent64*)(buf + off);
    const size_t len = strlen(e->d_name);
    const uint32_t h = hash_name(e->d_name, len);
    uint32_t i = h & d->mask;
    while (d->table[i].name) i = (i + 1) & d->mask;
    d->table[i] = (struct entry){e->d_name, h, (uint32_t)len, e->d_type};
  }
  d->names = buf;
  d->listed = 1;
}

/* ADAPT: list once the tests still expected in this directory would cost
 * more than the listing. A test costs about as much as listing four
 * entries; the tests to come are estimated from the share of lookups that
 * have reached this directory so far. */
static int worth_listing(struct prtdir* d) {
  if (strategy == LIST) return 1;
  if (strategy == STAT) return 0;
  if (d->entries == 0) {
    struct stat st;
    const int fd = prtdir_fd(d);
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    d->entries = st.st_nlink > 2 ? (size_t)st.st_nlink - 2 : (size_t)st.st_size / 32 + 1;
  }
  const size_t left = lookups_total - lookups_done;
  return d->probes * left * 4 > d->entries * lookups_done || d->probes * 4 > d->entries;
}

/* True when "/" + value + "/" + name exists (status following links). */
static int exists_in(struct prtdir* d, const char* name, size_t len) {
  struct stat st;
  const int plain = len == 0 || memchr(name, '/', len) || (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')));
  ++d->probes;
  if (!plain && (d->listed || worth_listing(d))) {
    if (!d->listed) take_listing(d);
    if (d->listed == 1) {
      const uint32_t h = hash_name(name, len);
      for (uint32_t i = h & d->mask; d->table[i].name; i = (i + 1) & d->mask) {
        const struct entry* e = &d->table[i];
        if (e->hash == h && e->len == len && memcmp(e->name, name, len) == 0) {
          if (e->type != DT_LNK && e->type != DT_UNKNOWN) return 1;
          return fstatat(d->fd, name, &st, 0) == 0;
        }
      }
      return 0;
    }
  }
  const int fd = prtdir_fd(d);
  return fd >= 0 && fstatat(fd, name, &st, 0) == 0;
}

/* --- Pkgfiles -------------------------------------------------------------- */

static const char* assignment_value(const char* p, const char* end, size_t* len) {
  p = (const char*)memchr(p, '=', (size_t)(end - p)) + 1;
  const char* e = memchr(p, '=', (size_t)(end - p));
  if (!e) e = end;
  while (p < e && is_space((unsigned char)*p)) ++p;
  while (e > p && is_space((unsigned char)e[-1])) --e;
  *len = (size_t)(e - p);
  return p;
}

/* version + "-" + release of the Pkgfile below the found directory, into
 * out; its length, or -1 when there is none. */
static long pkgfile_version(int dirfd, const char* name, size_t len, char* out) {
  char path[4096 + 16];
  if (len + 9 > sizeof path) return -1;
  memcpy(path, name, len);
  memcpy(path + len, "/Pkgfile", 9);
  static char buf[65536];
  const int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, buf + used, sizeof buf - used);
    if (n <= 0) break;
    used += (size_t)n;
    if (used == sizeof buf) break; /* Pkgfiles are a few KB */
  }
  close(fd);
  const char *version = NULL, *release = NULL;
  size_t version_len = 0, release_len = 0;
  const char* p = buf;
  const char* end = buf + used;
  while (p < end) {
    const char* nl = memchr(p, '\n', (size_t)(end - p));
    const char* line_end = nl ? nl : end;
    const char* e = line_end;
    if (nl && e > p && e[-1] == '\r') --e;
    if (e - p >= 8 && memcmp(p, "version=", 8) == 0)
      version = assignment_value(p, e, &version_len);
    else if (e - p >= 8 && memcmp(p, "release=", 8) == 0)
      release = assignment_value(p, e, &release_len);
    p = line_end + 1;
  }
  if (!version || !release) return -1;
  memcpy(out, version, version_len);
  out[version_len] = '-';
  memcpy(out + version_len + 1, release, release_len);
  return (long)(version_len + 1 + release_len);
}

int main(int argc, char** argv) {
  int cold = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-c") == 0) {
      cold = 1;
    } else if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      ++i;
      strategy = strcmp(argv[i], "list") == 0 ? LIST : strcmp(argv[i], "stat") == 0 ? STAT : ADAPT;
    } else {
      fprintf(stderr, "usage: floor [-c] [-l adapt|list|stat]\n");
      return 2;
    }
  }

  if (cold) {
    read_database();
  } else {
    struct stat st;
    if (stat(DB_PATH, &st) != 0) die(DB_PATH);
    read_cache();
  }
  read_conf();

  size_t differing = 0;
  char name[4096 + 1];
  char available[2 * 65536];
  lookups_total = package_count;
  for (size_t i = 0; i < package_count; ++i) {
    lookups_done = i + 1;
    const struct package* p = &packages[i];
    long available_len = -1;
    if (p->name_len < sizeof name) {
      memcpy(name, arena + p->name, p->name_len);
      name[p->name_len] = 0;
      for (int k = 0; k < prtdir_count; ++k) {
        if (exists_in(&prtdirs[k], name, p->name_len)) {
          available_len = pkgfile_version(prtdir_fd(&prtdirs[k]), name, p->name_len, available);
          break;
        }
      }
    }
    const char* shown = p->version_len == UINT32_MAX ? "unknown" : arena + p->version;
    const size_t shown_len = p->version_len == UINT32_MAX ? 7 : p->version_len;
    if (available_len < 0) {
      memcpy(available, "N/A", 3);
      available_len = 3;
    }
    if ((size_t)available_len != shown_len || memcmp(available, shown, shown_len) != 0) ++differing;
  }
  printf("%zu\n", differing);
  return 0;
}
