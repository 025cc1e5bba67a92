/*
  Slow-disk stand-in for the benchmark: loaded with LD_PRELOAD, it adds a fixed delay to every
  write on a file descriptor opened with O_DSYNC or O_SYNC, which is how Firebird writes its
  pages when forced writes are on. A store PC's disk takes about 2 ms per synchronous write;
  this machine's takes a fraction of that, so the delay shows what the run costs there.

  SLOW_SYNC_US     delay per synchronous write in microseconds (default 2000; 0 only counts)
  SLOW_SYNC_REPORT file that gets the lines "sync_writes N" and "sync_pages N" (how many
                   distinct 4 KiB-aligned offsets were written: pages written more than once
                   count once) appended at exit
  SLOW_SYNC_PAGES  file that gets one line "<offset / 4096> <writes>" per offset written, at exit
                   (which pages are written again and again)
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 65536

static volatile unsigned char syncFd[MAX_FDS];
static volatile long syncWrites;
static volatile long syncPages;
#define MAX_PAGES (1L << 24) /* offsets up to 64 GiB */
static unsigned char written[MAX_PAGES / 8];
#define COUNTED_PAGES (1L << 20) /* per-offset counts up to 4 GiB */
static unsigned short counts[COUNTED_PAGES];
static long delayUs = -1;

static long delay(void) {
  if (delayUs < 0) {
    const char* text = getenv("SLOW_SYNC_US");
    delayUs = text && *text ? atol(text) : 2000;
  }
  return delayUs;
}

static void remember(int fd, int flags) {
  if (fd >= 0 && fd < MAX_FDS) syncFd[fd] = (flags & (O_DSYNC | O_SYNC)) != 0;
}

static void afterSyncWrite(int fd, long long offset) {
  if (fd < 0 || fd >= MAX_FDS || !syncFd[fd]) return;
  __atomic_add_fetch(&syncWrites, 1, __ATOMIC_RELAXED);
  const long long page = offset >= 0 ? offset >> 12 : -1;
  if (page >= 0 && page < COUNTED_PAGES && counts[page] < 65535)
    __atomic_add_fetch(&counts[page], 1, __ATOMIC_RELAXED);
  if (page >= 0 && page < MAX_PAGES) {
    const unsigned char bit = (unsigned char)(1u << (page & 7));
    if (!(__atomic_fetch_or(&written[page >> 3], bit, __ATOMIC_RELAXED) & bit))
      __atomic_add_fetch(&syncPages, 1, __ATOMIC_RELAXED);
  }
  long us = delay();
  if (us <= 0) return;
  struct timespec t = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static mode_t modeOf(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

/* open, open64, openat, openat64: the same wrapper, with or without the folder argument. */
#define OPEN_WRAPPER(name, params, args)          \
  int name params {                              \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode_t mode = modeOf(flags, ap);             \
    va_end(ap);                                  \
    int fd = REAL(name) args;                    \
    remember(fd, flags);                         \
    return fd;                                   \
  }

OPEN_WRAPPER(open, (const char* path, int flags, ...), (path, flags, mode))
OPEN_WRAPPER(open64, (const char* path, int flags, ...), (path, flags, mode))
OPEN_WRAPPER(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
OPEN_WRAPPER(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))

int close(int fd) {
  if (fd >= 0 && fd < MAX_FDS) syncFd[fd] = 0;
  return REAL(close)(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  const off_t at = fd >= 0 && fd < MAX_FDS && syncFd[fd] ? lseek(fd, 0, SEEK_CUR) : -1;
  ssize_t done = REAL(write)(fd, buf, n);
  if (done >= 0) afterSyncWrite(fd, at);
  return done;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  ssize_t done = REAL(pwrite)(fd, buf, n, offset);
  if (done >= 0) afterSyncWrite(fd, offset);
  return done;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  ssize_t done = REAL(pwrite64)(fd, buf, n, offset);
  if (done >= 0) afterSyncWrite(fd, offset);
  return done;
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  ssize_t done = REAL(pwritev)(fd, iov, count, offset);
  if (done >= 0) afterSyncWrite(fd, offset);
  return done;
}

static void reportPages(void) {
  const char* path = getenv("SLOW_SYNC_PAGES");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  for (long page = 0; page < COUNTED_PAGES; ++page)
    if (counts[page]) fprintf(f, "%ld %u\n", page, counts[page]);
  fclose(f);
}

__attribute__((destructor)) static void report(void) {
  reportPages();
  const char* path = getenv("SLOW_SYNC_REPORT");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "sync_writes %ld\nsync_pages %ld\n", syncWrites, syncPages);
  fclose(f);
}
