/*
 * Preloaded into 32-bit Wine under qemu-i386 (qemu -E LD_PRELOAD=...).
 *
 * qemu 7.2's user mode takes MAP_FIXED_NOREPLACE as a plain hint: where the
 * address is taken it maps the pages somewhere else and succeeds. Wine
 * reserves its address space with such requests and takes a mapping placed
 * elsewhere above 2 GB as a reservation of its own, so it walks the upper
 * 2 GB in 64 KB steps (about 85 s) and then finds its shared user data page
 * taken. Here a request with MAP_FIXED_NOREPLACE is answered as the kernel
 * answers it: the mapping at the address asked for, or EEXIST.
 *
 * Built with gcc -m32 -shared; Wine calls mmap64 (large-file build), other
 * code mmap, so both are given.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/types.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void *(*mmap64_function)(void *, size_t, int, int, int, off64_t);

static mmap64_function real_mmap64;

/* Wine's own children are 64-bit programs (the server, wine64): the host's
   loader would only warn that it cannot preload a 32-bit library. */
__attribute__((constructor)) static void start(void)
{
    real_mmap64 = (mmap64_function)dlsym(RTLD_NEXT, "mmap64");
    unsetenv("LD_PRELOAD");
}

static void *map(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    if (!real_mmap64)
        real_mmap64 = (mmap64_function)dlsym(RTLD_NEXT, "mmap64");
    if (!(flags & MAP_FIXED_NOREPLACE) || (flags & MAP_FIXED))
        return real_mmap64(address, length, protection, flags, fd, offset);

    /* As a hint the range is taken when it is free (qemu searches from the
       hint downward and finds it whole); anywhere else means it was not. */
    void *got = real_mmap64(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
    if (got == MAP_FAILED || got == address)
        return got;
    munmap(got, length);
    errno = EEXIST;
    return MAP_FAILED;
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    return map(address, length, protection, flags, fd, offset);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return map(address, length, protection, flags, fd, offset);
}
