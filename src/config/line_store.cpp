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

static int text_length(const char* text)
{
    int length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

void save_config(TextFile file, const LineStore* store, int line_count, int files_index)
{
    int dropping = 0;
    for (int i = 0; i < line_count; i++) {
        const char* slot = store->slot[i];
        if (i == files_index) {
            write_text(slot, text_length(slot), file);
            dropping = 1;
            continue;
        }
        if (dropping && store->continues[i])
            continue;
        dropping = 0;
        write_text(slot, store->length[i], file);
    }
    if (files_index >= 0)
        return;
    // A last line without a line end would otherwise run into the new line.
    if (line_count > 0 && !ends_line(store->slot[line_count - 1], store->length[line_count - 1]))
        write_text("\n", 1, file);
    print_formatted(file, "FILES=%d\n", FILES_TARGET);
}

void create_config(TextFile file)
{
    print_formatted(file, "FILES = %d", FILES_TARGET);
}
