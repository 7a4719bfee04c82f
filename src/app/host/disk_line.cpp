// The one line said of each disk of a run over many.
#include "app/host/disk_line.h"

#include <string.h>

// The run's paths name the disk's drive, C:; of a disk image or a folder
// the files are simply in its root.
static const char* const DRIVE_PATHS[] = {"C:\\CONFIG.SYS", "C:\\FDCONFIG.SYS", "C:\\DCONFIG.SYS"};
static const size_t DRIVE_PREFIX = 3;

struct LineWriter {
    char* line;
    size_t size;
    size_t at;
};

static void put(LineWriter* writer, char c)
{
    if (writer->at + 1 < writer->size)
        writer->line[writer->at++] = c;
    writer->line[writer->at] = '\0';
}

static void put_text(LineWriter* writer, const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        put(writer, c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
}

// The first length bytes of text into shown, as printable does.
static void printable_part(const char* text, size_t length, char* shown, size_t size)
{
    LineWriter writer = {shown, size, 0};
    shown[0] = '\0';
    put_text(&writer, text, length);
}

void printable(const char* text, char* shown, size_t size)
{
    printable_part(text, strlen(text), shown, size);
}

// The length of the line at text, up to its LF or the text's end.
static size_t line_length(const char* text)
{
    const char* end = strchr(text, '\n');
    return end != 0 ? static_cast<size_t>(end - text) : strlen(text);
}

// The line after the one of length bytes at text.
static const char* next_line(const char* text, size_t length)
{
    return text + length + (text[length] == '\n');
}

// The length of the drive's path of a configuration file at text, or 0.
static size_t drive_path_at(const char* text, size_t length)
{
    for (const char* path : DRIVE_PATHS) {
        size_t path_length = strlen(path);
        if (path_length <= length && memcmp(text, path, path_length) == 0)
            return path_length;
    }
    return 0;
}

static int is_space(char c)
{
    return c == ' ' || c == '\r';
}

// What follows "C:\CONFIG.SYS contains " is a line of the file itself.
static const char QUOTING[] = " contains ";

// One line of the run's texts, trimmed, as a part of the disk's line. A
// line of the file that a text quotes is shown as it is: only the program's
// own words lose their full stop and their drive.
static void put_part(LineWriter* writer, const char* text, size_t length, int* parts)
{
    while (length > 0 && is_space(text[0]))
        text++, length--;
    size_t path = drive_path_at(text, length);
    size_t quoting = sizeof QUOTING - 1;
    int quotes = path > 0 && length - path > quoting && memcmp(text + path, QUOTING, quoting) == 0;
    while (!quotes && length > 0 && is_space(text[length - 1]))
        length--;
    if (!quotes && length > 0 && text[length - 1] == '.')
        length--;
    if (length == 0)
        return;
    if ((*parts)++ > 0)
        put_text(writer, "; ", 2);
    for (size_t i = 0; i < length;) {
        size_t own_path = quotes && i > 0 ? 0 : drive_path_at(text + i, length - i);
        if (own_path > 0) {
            put_text(writer, text + i + DRIVE_PREFIX, own_path - DRIVE_PREFIX);
            i += own_path;
            continue;
        }
        put_text(writer, text + i, 1);
        i++;
    }
}

void say_disk_line(const char* disk, const char* texts, char* line, size_t size)
{
    LineWriter writer = {line, size - 1, 0};
    line[0] = '\0';
    put_text(&writer, disk, strlen(disk));
    put_text(&writer, ":", 1);
    put(&writer, ' ');
    int parts = 0;
    for (size_t length; *texts != '\0'; texts = next_line(texts, length)) {
        length = line_length(texts);
        put_part(&writer, texts, length, &parts);
    }
    // The line end has the room kept for it.
    line[writer.at] = '\n';
    line[writer.at + 1] = '\0';
}

void say_disk_trouble(const char* disk, const char* trouble, FILE* stream)
{
    char name[512];
    printable(disk, name, sizeof name);
    for (size_t length; *trouble != '\0'; trouble = next_line(trouble, length)) {
        length = line_length(trouble);
        if (length > 0) {
            char part[512];
            printable_part(trouble, length, part, sizeof part);
            fprintf(stream, "%s: %s\n", name, part);
        }
    }
    fflush(stream);
}
