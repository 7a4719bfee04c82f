// The run sequence: banner, store, boot drive, then exactly one of four outcomes.
#include "app/run.h"

#include "app/version.h"
#include "config/files_rule.h"
#include "config/line_store.h"
#include "console/drives.h"
#include "console/prompts.h"

static const char TITLE[] = "Varnelt";
static const char CREDIT[] = VARNELT_VERSION " - makes CONFIG.SYS allow enough open files";

static LineStore* store;
static char path[WORK_BUFFER_SIZE];
static char line_copy[WORK_BUFFER_SIZE];

static void ask_for_restart()
{
    print_formatted(STANDARD_ERROR, "*** Restart the computer by pressing CTRL+ALT+DEL ***\n");
}

// The file is missing: create it holding only the FILES line.
static int create_missing_file()
{
    print_formatted(STANDARD_ERROR, "\n%s does not exist: This file will be created\n", path);
    confirm_or_cancel();
    // A diskette put in while the user decided may hold a CONFIG.SYS after
    // all: creating replaces nothing.
    TextFile file = open_text_file(path, "wx");
    if (file == NO_FILE) {
        print_formatted(STANDARD_ERROR, "\nerror: %s, unable to create\n", path);
        return EXIT_ERROR;
    }
    create_config(file);
    if (!close_file(file)) {
        print_formatted(STANDARD_ERROR, "\nerror: %s, unable to create\n", path);
        return EXIT_ERROR;
    }
    print_formatted(STANDARD_ERROR, "\n%s file was created with 'FILES=%d'\n\n", path, FILES_TARGET);
    ask_for_restart();
    return EXIT_DONE;
}

// The file exists: load it, and raise or add the FILES line with consent.
static int update_existing_file(TextFile file)
{
    int line_count = load_config(file, store);
    if (file_failed(file)) {
        close_file(file);
        print_formatted(STANDARD_ERROR, "\nerror: %s, unable to read\n", path);
        return EXIT_ERROR;
    }
    if (line_count < 0) {
        close_file(file);
        print_formatted(STANDARD_ERROR, "\nerror: %s has too many command lines\n", path);
        return EXIT_ERROR;
    }

    int files_index = find_files_line(store, line_count);
    int raised = files_index >= 0 && check_files_line(store->slot[files_index], line_copy);
    if (files_index >= 0 && !raised) {
        print_formatted(STANDARD_ERROR, "\nNo change is required on %s file\n", path);
        close_file(file);
        return EXIT_DONE;
    }

    // No file stays open while the user decides.
    close_file(file);
    if (files_index < 0) {
        print_formatted(STANDARD_ERROR, "\n%s does not contain the FILES command line.\n", path);
        print_formatted(STANDARD_ERROR, "FILES=%d will be inserted in %s\n", FILES_TARGET, path);
    } else {
        print_formatted(STANDARD_ERROR, "\n%s contains %sFILES will be increased to %d\n",
                        path, line_copy, FILES_TARGET);
    }
    confirm_or_cancel();

    file = open_text_file(path, "w");
    if (file == NO_FILE) {
        print_formatted(STANDARD_ERROR, "\nerror: %s, unable to change\n", path);
        return EXIT_ERROR;
    }
    save_config(file, store, line_count, files_index);
    if (!close_file(file)) {
        print_formatted(STANDARD_ERROR, "\nerror: %s, unable to change\n", path);
        return EXIT_ERROR;
    }
    print_formatted(STANDARD_ERROR, "\nThe CONFIG.SYS file has changed: 'FILES=%d'\n\n", FILES_TARGET);
    ask_for_restart();
    return EXIT_DONE;
}

static int run_with_store()
{
    // Boot drive.
    DriveNumber drives[MAX_DRIVES];
    uint16_t count = list_drives(drives);
    DriveNumber boot = ask_boot_drive(default_boot_drive(drives, count), drives, count);
    char letter = drive_letter(boot);

    // A diskette has to be in its drive before anything is opened (no drive
    // at all is asked for like one).
    if (boot <= DRIVE_B) {
        print_formatted(STANDARD_ERROR, "\nInsert DOS boot diskette to drive %c\n", letter);
        confirm_or_cancel();
    }

    format_text(path, WORK_BUFFER_SIZE, "%c:\\CONFIG.SYS", letter);
    TextFile file = open_text_file(path, "r");
    if (file == NO_FILE)
        return create_missing_file();
    return update_existing_file(file);
}

int run()
{
    print_formatted(STANDARD_ERROR, "%s      %s\n\n", TITLE, CREDIT);
    store = create_line_store();
    if (store == 0) {
        print_formatted(STANDARD_ERROR, "\nerror: while memory allocation\n");
        return EXIT_ERROR;
    }
    int status = run_with_store();
    release_line_store(store);
    store = 0;
    return status;
}
