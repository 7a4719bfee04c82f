// Loading, rewriting and creating CONFIG.SYS through the line store.
#include "config/line_store.h"

LineStore* create_line_store()
{
    return static_cast<LineStore*>(allocate_zeroed(sizeof(LineStore)));
}

void release_line_store(LineStore* store)
{
    release_memory(store);
}

static int ends_line(const char* slot, int length)
{
    return length > 0 && slot[length - 1] == '\n';
}

int load_config(TextFile file, LineStore* store)
{
    int count = 0;
    for (;;) {
        int length = read_line(store->slot[count], LINE_READ_LIMIT, file);
        if (length == 0)
            return count;
        store->length[count] = static_cast<unsigned char>(length);
        store->continues[count] =
            count > 0 && !ends_line(store->slot[count - 1], store->length[count - 1]);
        count++;
        // The read that fills slot 100 shows the text to be too long.
        if (count > MAX_LINES)
            return -1;
    }
}

static void write_files_line(TextFile file, int value)
{
    print_formatted(file, "FILES=%d\n", value);
}

void save_config(TextFile file, const LineStore* store, int line_count, int insert_at, int value)
{
    int at_line_start = 1;
    for (int i = 0; i < line_count; i++) {
        if (i == insert_at)
            write_files_line(file, value);
        // A slot emptied by a change writes nothing.
        if (store->length[i] == 0)
            continue;
        write_text(store->slot[i], store->length[i], file);
        at_line_start = ends_line(store->slot[i], store->length[i]);
    }
    if (insert_at != line_count)
        return;
    // A last line without a line end would otherwise run into the new line.
    if (!at_line_start)
        write_text("\n", 1, file);
    write_files_line(file, value);
}

uint32_t store_fingerprint(const LineStore* store, int line_count)
{
    // FNV-1a over every slot's length and bytes.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < line_count; i++) {
        hash = (hash ^ store->length[i]) * 16777619u;
        for (int k = 0; k < store->length[i]; k++)
            hash = (hash ^ static_cast<unsigned char>(store->slot[i][k])) * 16777619u;
    }
    return hash;
}

void create_config(TextFile file)
{
    print_formatted(file, "FILES = %d", FILES_TARGET);
}
