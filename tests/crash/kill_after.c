/* A preloaded library for the crash tests: it counts the calls of a program
 * that change files (writes, flushes, renames, links, removals, cuts, and
 * opens for writing, through the system calls' wrappers and through stdio)
 * and kills the program with SIGKILL right before the call numbered
 * TOLLPOST_KILL_AT (1 is the first such call), so that the call never
 * happens. With TOLLPOST_KILL_COUNT naming a file, the program that ends
 * on its own writes there how many such calls it made.
 *
 *   LD_PRELOAD=libkill_after.so TOLLPOST_KILL_AT=17 tollpost -in
 *
 * Writes to standard output and standard error do not count: they change
 * no file. The library only counts and kills; every call goes on to the C
 * library's own function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long kill_at;
static long calls;
static const char* count_path;

static void at_exit_count(void) {
    char text[32];
    int fd, n;
    if (count_path == NULL) return;
    n = snprintf(text, sizeof text, "%ld\n", calls);
    fd = (int)syscall(SYS_openat, AT_FDCWD, count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (syscall(SYS_write, fd, text, (size_t)n) < 0) {
        /* nothing to be done: the test sees no count */
    }
    syscall(SYS_close, fd);
}

__attribute__((constructor)) static void start(void) {
    const char* at = getenv("TOLLPOST_KILL_AT");
    kill_at = at != NULL ? atol(at) : 0;
    count_path = getenv("TOLLPOST_KILL_COUNT");
    if (count_path != NULL) atexit(at_exit_count);
}

/* One call that changes a file: killed before it when its number comes. */
static void hit(void) {
    ++calls;
    if (kill_at > 0 && calls == kill_at) {
        syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
        for (;;) pause();
    }
}

static int console_fd(int fd) { return fd == 1 || fd == 2; }
static int console_stream(FILE* f) { return f == stdout || f == stderr; }
static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }
static int writes_mode(const char* mode) {
    return mode != NULL && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
    if (!console_fd(fd)) hit();
    return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    hit();
    return NEXT(pwrite)(fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    hit();
    return NEXT(pwrite64)(fd, buf, n, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (!console_fd(fd)) hit();
    return NEXT(writev)(fd, iov, count);
}
int fsync(int fd) {
    hit();
    return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
    hit();
    return NEXT(fdatasync)(fd);
}
int ftruncate(int fd, off_t size) {
    hit();
    return NEXT(ftruncate)(fd, size);
}
int ftruncate64(int fd, off64_t size) {
    hit();
    return NEXT(ftruncate64)(fd, size);
}
int truncate(const char* path, off_t size) {
    hit();
    return NEXT(truncate)(path, size);
}
int rename(const char* from, const char* to) {
    hit();
    return NEXT(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    hit();
    return NEXT(renameat)(from_dir, from, to_dir, to);
}
int link(const char* from, const char* to) {
    hit();
    return NEXT(link)(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    hit();
    return NEXT(linkat)(from_dir, from, to_dir, to, flags);
}
int symlink(const char* target, const char* path) {
    hit();
    return NEXT(symlink)(target, path);
}
int unlink(const char* path) {
    hit();
    return NEXT(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
    hit();
    return NEXT(unlinkat)(dir, path, flags);
}
int remove(const char* path) {
    hit();
    return NEXT(remove)(path);
}
int mkdir(const char* path, mode_t mode) {
    hit();
    return NEXT(mkdir)(path, mode);
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}
int open(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = mode_of(flags, args);
    va_end(args);
    if (writes(flags)) hit();
    return NEXT(open)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = mode_of(flags, args);
    va_end(args);
    if (writes(flags)) hit();
    return NEXT(open64)(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = mode_of(flags, args);
    va_end(args);
    if (writes(flags)) hit();
    return NEXT(openat)(dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
    hit();
    return NEXT(creat)(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    if (writes_mode(mode)) hit();
    return NEXT(fopen)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (writes_mode(mode)) hit();
    return NEXT(fopen64)(path, mode);
}
FILE* fdopen(int fd, const char* mode) {
    if (writes_mode(mode)) hit();
    return NEXT(fdopen)(fd, mode);
}
size_t fwrite(const void* data, size_t size, size_t count, FILE* f) {
    if (!console_stream(f)) hit();
    return NEXT(fwrite)(data, size, count, f);
}
int fputs(const char* text, FILE* f) {
    if (!console_stream(f)) hit();
    return NEXT(fputs)(text, f);
}
int fputc(int c, FILE* f) {
    if (!console_stream(f)) hit();
    return NEXT(fputc)(c, f);
}
int putc(int c, FILE* f) {
    if (!console_stream(f)) hit();
    return NEXT(putc)(c, f);
}
int vfprintf(FILE* f, const char* format, va_list args) {
    if (!console_stream(f)) hit();
    return NEXT(vfprintf)(f, format, args);
}
int fprintf(FILE* f, const char* format, ...) {
    va_list args;
    int n;
    if (!console_stream(f)) hit();
    va_start(args, format);
    n = NEXT(vfprintf)(f, format, args);
    va_end(args);
    return n;
}
int fflush(FILE* f) {
    if (f != NULL && !console_stream(f)) hit();
    return NEXT(fflush)(f);
}
int fclose(FILE* f) {
    if (!console_stream(f)) hit();
    return NEXT(fclose)(f);
}
