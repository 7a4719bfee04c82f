// Preloaded into the program (LD_PRELOAD), it logs every heap allocation to
// the file named by VARNELT_ALLOC_LOG, one line each: the phase ("start" for
// what the C library does before main, "main" from main on), the call, and
// the size asked for. A line "main" marks the moment main is entered. The
// log is written with plain write(2), which allocates nothing itself.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <errno.h>

// glibc's own allocator, reached under these names without a symbol lookup,
// which could itself allocate.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

int log_fd = -1;
bool log_opened = false;
bool in_main = false;

void write_log(const char* text, size_t length)
{
    if (!log_opened) {
        log_opened = true;
        const char* path = getenv("VARNELT_ALLOC_LOG");
        if (path != nullptr)
            log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (log_fd >= 0 && write(log_fd, text, length) < 0) {
        // Nothing to be done about a log that cannot be written.
    }
}

void append(char* line, size_t* length, const char* text)
{
    while (*text != '\0')
        line[(*length)++] = *text++;
}

void note(const char* call, size_t size)
{
    int saved_errno = errno;
    char line[96];
    size_t length = 0;
    append(line, &length, in_main ? "main " : "start ");
    append(line, &length, call);
    line[length++] = ' ';
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    write_log(line, length);
    errno = saved_errno;
}

size_t page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

using MainFunction = int (*)(int, char**, char**);
MainFunction real_main;

int counting_main(int argc, char** argv, char** environment)
{
    in_main = true;
    write_log("main\n", 5);
    return real_main(argc, argv, environment);
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    note("malloc", size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note("calloc", count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    note("realloc", size);
    return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size)
{
    note("reallocarray", count * size);
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, total);
}

void* memalign(size_t alignment, size_t size)
{
    note("memalign", size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note("aligned_alloc", size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size)
{
    note("posix_memalign", size);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* taken = __libc_memalign(alignment, size);
    if (taken == nullptr)
        return ENOMEM;
    *block = taken;
    return 0;
}

void* valloc(size_t size)
{
    note("valloc", size);
    return __libc_memalign(page_size(), size);
}

void* pvalloc(size_t size)
{
    note("pvalloc", size);
    size_t page = page_size();
    return __libc_memalign(page, (size + page - 1) / page * page);
}

// The program's start passes main through here, which lets the log tell the
// C library's own start-up from the program's work.
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*loader_fini)(), void* stack_end)
{
    using Start = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
    Start real_start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
    real_main = main;
    return real_start(counting_main, argc, argv, init, fini, loader_fini, stack_end);
}

} // extern "C"
