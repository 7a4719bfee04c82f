// The one block of memory the program asks for, cut from the memory DOS gave
// it, and the memory routines the compiler may call on its own.
#include <stddef.h>

#include "platform/dos/dos.h"

// Set by start.S: the end of the program's memory, where the stack begins.
extern "C" uint32_t memory_top;
// From the linker script: the first byte past the program's image and data.
extern "C" char _end[];

// Room kept for the stack below the top of memory.
static const uint32_t STACK_SIZE = 4096;

static char* heap_next = _end;

// Bumps heap_next by size when that leaves the stack its room; the block
// comes back zero-filled. Gives 0 when memory is short.
void* allocate_zeroed(unsigned size)
{
    uint32_t next = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_next));
    if (memory_top < STACK_SIZE || memory_top - STACK_SIZE < next ||
        memory_top - STACK_SIZE - next < size)
        return 0;
    char* block = heap_next;
    heap_next += size;
    for (unsigned i = 0; i < size; i++)
        block[i] = 0;
    return block;
}

// Gives back block and whatever was handed out after it. DOS takes back all
// of the program's memory when the process ends anyway.
void release_memory(void* block)
{
    if (block != 0 && static_cast<char*>(block) < heap_next)
        heap_next = static_cast<char*>(block);
}

extern "C" {

void* memset(void* to, int value, size_t count)
{
    void* start = to;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return start;
}

void* memcpy(void* to, const void* from, size_t count)
{
    void* start = to;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return start;
}

int memcmp(const void* a, const void* b, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; i++) {
        if (p[i] != q[i])
            return p[i] - q[i];
    }
    return 0;
}

}
