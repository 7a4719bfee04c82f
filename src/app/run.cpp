// The run sequence: banner, store, boot drive, then the configuration files
// of the drive's root: created, changed after one consent, or left as they are.
#include "app/run.h"

#include "app/recover.h"
#include "app/version.h"
#include "config/files_rule.h"
#include "config/line_store.h"
#include "console/drives.h"
#include "console/prompts.h"

static const char TITLE[] = "Varnelt";
static const char CREDIT[] = VARNELT_VERSION " - makes CONFIG.SYS allow enough open files";

static LineStore* store;
static char path[WORK_BUFFER_SIZE];
static FilesPlan plan;

// The configuration files a kernel may read in the drive's root. Those that
// only one family reads come first and CONFIG.SYS last: where it is the one
// file to change, it is still in the store when it is written.
struct ConfigFile {
    const char* name;
    unsigned char readers;  // the kernels that read it
    unsigned char exists;
    unsigned char changes;  // a change to it was announced
    int line_count;
    uint32_t fingerprint;   // its lines as read, to tell whether they stay so
};

static const unsigned MS_DOS_READERS = (1u << MS_DOS_5) | (1u << MS_DOS_6);
static const int CONFIG_FILE_COUNT = 3;
static const int FDCONFIG_SYS = 0;
static const int DCONFIG_SYS = 1;
static const int CONFIG_SYS = 2;
static ConfigFile config_files[CONFIG_FILE_COUNT] = {
    {"FDCONFIG.SYS", 1u << FREEDOS, 0, 0, 0, 0},
    {"DCONFIG.SYS", 1u << DR_DOS, 0, 0, 0, 0},
    {"CONFIG.SYS", MS_DOS_READERS, 0, 0, 0, 0},
};
static int in_store;        // the file whose lines the store holds, or -1

static void make_path(char letter, int index)
{
    format_text(path, WORK_BUFFER_SIZE, "%c:\\%s", letter, config_files[index].name);
}

// Prints a text about the file at path, which is its one argument.
static void say(const char* text)
{
    print_formatted(STANDARD_ERROR, text, path);
}

// Prints an error text about the file at path; gives the error's status.
static int fail(const char* text)
{
    say(text);
    return EXIT_ERROR;
}

// Only a person at the machine restarts it.
static void ask_for_restart()
{
    if (consent_source() == CONSENT_ASKED)
        print_formatted(STANDARD_ERROR, "*** Restart the computer by pressing CTRL+ALT+DEL ***\n");
}

// No configuration file is there: create CONFIG.SYS holding only the FILES line.
static int create_missing_file()
{
    say("\n%s does not exist: This file will be created\n");
    if (!confirm_or_cancel())
        return CHANGE_WITHHELD;
    // A diskette put in while the user decided may hold a CONFIG.SYS after
    // all: creating replaces nothing.
    TextFile file = open_text_file(path, "wx");
    if (file == NO_FILE) {
        return fail("\nerror: %s, unable to create\n");
    }
    create_config(file);
    if (!close_file(file)) {
        return fail("\nerror: %s, unable to create\n");
    }
    print_formatted(STANDARD_ERROR, "\n%s file was created with 'FILES=%d'\n\n", path, FILES_TARGET);
    ask_for_restart();
    return EXIT_DONE;
}

// Reads the file at path into the store and closes it. Gives the number of
// lines, or -1 after the error text.
static int load_file(int index)
{
    // A file found a moment ago and gone now is unreadable, not missing.
    TextFile file = open_text_file(path, "r");
    int line_count = 0;
    int failed = file == NO_FILE;
    if (!failed) {
        in_store = index;
        line_count = load_config(file, store);
        failed = file_failed(file);
        close_file(file);
    }
    if (failed) {
        say("\nerror: %s, unable to read\n");
        return -1;
    }
    if (line_count < 0)
        say("\nerror: %s has too many command lines\n");
    return line_count;
}

// Says what the plan will do to the file in the store.
static void announce(int line_count)
{
    for (int i = 0; i < line_count; i++) {
        if (plan.change[i] != KEEP_LINE)
            print_formatted(STANDARD_ERROR, "\n%s contains %sFILES will be increased to %d\n", path,
                            store->slot[i], plan.value);
    }
    if (plan.insert_at < 0)
        return;
    // Added anywhere but at the end, it goes before lines some DOS reads.
    if (plan.insert_at < line_count)
        say("\n%s has no FILES line that every DOS always reads.\n");
    else
        say("\n%s does not contain the FILES command line.\n");
    print_formatted(STANDARD_ERROR, "FILES=%d will be inserted in %s\n", plan.value, path);
}

// Reads a file and works out its change, then says what it will be or that
// none is needed. Gives EXIT_DONE, or EXIT_ERROR after the error text.
static int survey(int index)
{
    ConfigFile* config = &config_files[index];
    int line_count = load_file(index);
    if (line_count < 0)
        return EXIT_ERROR;
    int result = plan_files_change(store, line_count, config->readers, &plan);
    if (result == NO_SAFE_CHANGE) {
        return fail("\nerror: %s, unable to change safely\n");
    }
    if (result == NOTHING_TO_CHANGE) {
        say("\nNo change is required on %s file\n");
        return EXIT_DONE;
    }
    config->changes = 1;
    config->line_count = line_count;
    config->fingerprint = store_fingerprint(store, line_count);
    announce(line_count);
    return EXIT_DONE;
}

// Brings a file read earlier back into the store, as long as its lines are
// still those the announcement spoke of. Gives 1, or 0 after the error text.
static int reload(int index)
{
    const ConfigFile* config = &config_files[index];
    int line_count = load_file(index);
    if (line_count < 0)
        return 0;
    if (line_count != config->line_count || store_fingerprint(store, line_count) != config->fingerprint) {
        say("\nerror: %s, changed meanwhile\n");
        return 0;
    }
    plan_files_change(store, line_count, config->readers, &plan);
    return 1;
}

// Writes the announced change to one file, from the store.
static int change_file(int index)
{
    const ConfigFile* config = &config_files[index];
    if (in_store != index && !reload(index))
        return EXIT_ERROR;
    apply_files_plan(store, config->line_count, &plan);
    TextFile file = open_text_file(path, "w");
    if (file == NO_FILE)
        return fail("\nerror: %s, unable to change\n");
    save_config(file, store, config->line_count, plan.insert_at, plan.value);
    if (!close_file(file))
        return fail("\nerror: %s, unable to change\n");
    print_formatted(STANDARD_ERROR, "\nThe %s file has changed: 'FILES=%d'\n\n", config->name, plan.value);
    return EXIT_DONE;
}

// Each configuration file there is read and its change announced; after
// one consent, every change is written.
static int update_existing_files(char letter)
{
    int changes = 0;
    for (int i = 0; i < CONFIG_FILE_COUNT; i++) {
        if (!config_files[i].exists)
            continue;
        make_path(letter, i);
        if (survey(i) != EXIT_DONE)
            return EXIT_ERROR;
        changes += config_files[i].changes;
    }
    if (changes == 0)
        return EXIT_DONE;
    if (!confirm_or_cancel())
        return CHANGE_WITHHELD;
    for (int i = 0; i < CONFIG_FILE_COUNT; i++) {
        if (!config_files[i].changes)
            continue;
        make_path(letter, i);
        if (change_file(i) != EXIT_DONE)
            return EXIT_ERROR;
    }
    ask_for_restart();
    return EXIT_DONE;
}

int run_on_drive(LineStore* line_store, char letter)
{
    store = line_store;
    // Which configuration files are there decides who reads CONFIG.SYS.
    // CONFIG.SYS is looked for first, so that a drive that cannot be read
    // is reported in its name. A file that a change cut short left missing
    // is put back first.
    int found = 0;
    in_store = -1;
    for (int k = 0; k < CONFIG_FILE_COUNT; k++) {
        int i = (CONFIG_SYS + k) % CONFIG_FILE_COUNT;
        make_path(letter, i);
        TextFile file;
        int restored = open_or_restore(path, &file);
        if (restored == EXIT_ERROR)
            return fail("\nerror: %s, unable to create\n");
        if (restored != EXIT_DONE)
            return restored;
        config_files[i].exists = file != NO_FILE;
        config_files[i].changes = 0;
        found += config_files[i].exists;
        if (file != NO_FILE) {
            int failed = file_failed(file);
            close_file(file);
            if (failed)
                return fail("\nerror: %s, unable to read\n");
        }
    }
    // FreeDOS reads CONFIG.SYS only where there is no FDCONFIG.SYS, and the
    // DR-DOS line only where there is no DCONFIG.SYS.
    config_files[CONFIG_SYS].readers = static_cast<unsigned char>(
        MS_DOS_READERS | (!config_files[FDCONFIG_SYS].exists << FREEDOS)
        | (!config_files[DCONFIG_SYS].exists << DR_DOS));
    if (found == 0) {
        make_path(letter, CONFIG_SYS);
        return create_missing_file();
    }
    return update_existing_files(letter);
}

static int run_with_store(LineStore* line_store)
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
    return run_on_drive(line_store, letter);
}

int run()
{
    print_formatted(STANDARD_ERROR, "%s      %s\n\n", TITLE, CREDIT);
    LineStore* line_store = create_line_store();
    if (line_store == 0) {
        print_formatted(STANDARD_ERROR, "\nerror: while memory allocation\n");
        return EXIT_ERROR;
    }
    int status = run_with_store(line_store);
    release_line_store(line_store);
    store = 0;
    return status;
}
