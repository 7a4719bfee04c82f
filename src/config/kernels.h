// How each family of DOS kernels reads a line of its configuration file as a
// command that sets the number of open files. The program answers for all of
// them, since it cannot know which kernel will boot the disk.
#pragma once

// The readers: a family of kernels, or a part of one whose reading differs.
enum Reader {
    MS_DOS_5,   // MS-DOS and PC DOS before 6: every line, no questions
    MS_DOS_6,   // MS-DOS 6 and PC DOS 6 and 7: blocks and '?'
    FREEDOS,
    DR_DOS,     // the DR-DOS line: DR DOS, Novell DOS, OpenDOS, EDR-DOS
    READER_COUNT
};

const unsigned ALL_READERS = (1u << READER_COUNT) - 1;

// What a reader makes of one line, from the weakest to the strongest.
enum CommandKind {
    NOT_FILES,  // some other command, a comment or an empty line
    REJECTED,   // a FILES command the kernel refuses: the count stays as it was
    SETS_FILES  // a FILES command the kernel carries out with value
};

struct FilesCommand {
    int kind;           // a CommandKind
    int value;          // SETS_FILES: the number of files asked for
    int asked;          // 1 when the kernel may ask at boot whether to carry it out
    unsigned menu;      // FreeDOS numbered menus: bit n for choice n; 0 for all
    int value_start;    // where the value's text begins and ends in the line
    int value_end;
};

// Reads line (a slot's text: a zero byte or an LF ends it) as reader does,
// into command. The value's place is given as offsets into line. Gives
// command->kind.
int read_files_command(int reader, const char* line, FilesCommand* command);

// The number of files a reader's kernel gives when no command sets it.
int default_files(int reader);

// 1 where a command sets the count only when its value is larger, 0 where
// each command sets it.
int largest_wins(int reader);

// The count once a command of value has been carried out on count.
int files_after(int reader, int count, int value);

// 1 when reader's kernel may, after this line, go on along paths that pass
// over later lines (the DR-DOS line's GOTO, SWITCH and the like).
int starts_other_paths(int reader, const char* line);

// What a line is to MS-DOS 6's blocks: no header, or a header "[NAME]"
// that starts a [COMMON] block, the [MENU] block or a block a menu chooses.
enum BlockHeader { NO_HEADER, COMMON_BLOCK, MENU_BLOCK, NAMED_BLOCK };
int block_header(const char* line);
