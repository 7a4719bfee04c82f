// The FILES rule over the kernels' readings: for each reader and boot choice,
// which lines decide the count; which of them must rise; where a line must
// be added; and a check, on the file as the change would leave it, that no
// reader on no choice ends with fewer files than FILES_TARGET or than before.
#include "config/files_rule.h"

// A boot choice: for MS-DOS 6, the slot of the chosen block's header (or
// EVERY_BLOCK where the file names no block); for FreeDOS, a menu digit.
static const int EVERY_BLOCK = -1;
static const int FREEDOS_CHOICES = 10;

// The added line, as walks give it among the file's own lines.
static const int ADDED_LINE = SLOT_COUNT;

// The text of a changed line as readers see it and as it is written.
static char changed_line[SLOT_SIZE + 4];

static int ends_line(const LineStore* store, int i)
{
    return store->length[i] > 0 && store->slot[i][store->length[i] - 1] == '\n';
}

// The bytes of the line that begins in slot i, without its LF.
static int own_length(const LineStore* store, int i)
{
    return store->length[i] - ends_line(store, i);
}

static int append_text(char* to, int at, const char* text, int length)
{
    for (int i = 0; i < length; i++)
        to[at + i] = text[i];
    return at + length;
}

// Writes the line "FILES=value", added or written anew whole, into
// changed_line, without a line end. Gives its length.
static int new_files_line(int value)
{
    return format_text(changed_line, sizeof changed_line, "FILES=%d", value);
}

// Writes line i as plan changes it into changed_line, without a line end.
// Gives its length, or -1 when it would not fit a slot.
static int change_line(const LineStore* store, int i, const FilesPlan* plan)
{
    if (plan->change[i] == NEW_LINE)
        return new_files_line(plan->value);
    char digits[8];
    int digit_count = format_text(digits, sizeof digits, "%d", plan->value);
    FilesCommand command;
    int length = own_length(store, i);
    read_files_command(plan->reader[i], store->slot[i], &command);
    int new_length = length - (command.value_end - command.value_start) + digit_count;
    // The changed slot keeps the line end the line had.
    if (new_length + ends_line(store, i) > SLOT_SIZE - 2)
        return -1;
    int at = append_text(changed_line, 0, store->slot[i], command.value_start);
    at = append_text(changed_line, at, digits, digit_count);
    at = append_text(changed_line, at, store->slot[i] + command.value_end, length - command.value_end);
    changed_line[at] = '\0';
    return at;
}

// ---- walking the lines a reader reads on a boot choice ---------------------

struct Walk {
    const LineStore* store;
    int line_count;
    int reader;
    int choice;
    const FilesPlan* plan;  // 0: the file as read
    int next;               // the slot to look at next
    int added_given;        // the added line has been given
    int in_read_block;      // MS-DOS 6: the current block is read on this choice
    int past_jump;          // a line before may have led past this one
    int broken;             // a changed line did not fit
};

static void start_walk(Walk* walk, const LineStore* store, int line_count, int reader,
                       int choice, const FilesPlan* plan)
{
    walk->store = store;
    walk->line_count = line_count;
    walk->reader = reader;
    walk->choice = choice;
    walk->plan = plan;
    walk->next = 0;
    walk->added_given = 0;
    walk->in_read_block = 1;
    walk->past_jump = 0;
    walk->broken = 0;
}

// The slot of the first header of a block a menu chooses from slot on, or -1.
static int named_block_from(const LineStore* store, int line_count, int slot)
{
    for (int i = slot; i < line_count; i++) {
        if (!store->continues[i] && block_header(store->slot[i]) == NAMED_BLOCK)
            return i;
    }
    return -1;
}

// Gives the next line the walk's reader reads on its choice as a FILES
// command (a slot, or ADDED_LINE), with the command; -1 when none is left.
static int next_command(Walk* walk, FilesCommand* command)
{
    const FilesPlan* plan = walk->plan;
    for (;;) {
        int i = walk->next;
        if (plan != 0 && plan->insert_at == i && !walk->added_given) {
            walk->added_given = 1;
            new_files_line(plan->value);
            read_files_command(walk->reader, changed_line, command);
            return ADDED_LINE;
        }
        if (i >= walk->line_count)
            return -1;
        walk->next++;
        const LineStore* store = walk->store;
        if (store->continues[i])
            continue;
        const char* text = store->slot[i];
        // MS-DOS 6 reads the lines before the first block, every [COMMON]
        // block and the chosen block; [MENU] holds the menu's own commands.
        int header = walk->reader == MS_DOS_6 ? block_header(text) : NO_HEADER;
        if (header != NO_HEADER) {
            walk->in_read_block = header == COMMON_BLOCK || (header == NAMED_BLOCK && i == walk->choice);
            continue;
        }
        if (!walk->in_read_block)
            continue;
        if (plan != 0 && plan->change[i] != KEEP_LINE) {
            if (change_line(store, i, plan) < 0) {
                walk->broken = 1;
                continue;
            }
            text = changed_line;
        }
        if (starts_other_paths(walk->reader, text))
            walk->past_jump = 1;
        if (read_files_command(walk->reader, text, command) == NOT_FILES)
            continue;
        // A line that some path passes over counts as one the kernel asks about.
        command->asked |= walk->past_jump;
        if (command->menu != 0 && !((command->menu >> walk->choice) & 1))
            continue;
        return i;
    }
}

// The counts a reader's kernel may end with on a choice: the least and the
// most, over every answer to its questions (a line it asks about may be
// carried out or not), and the count and its deciding line when every
// answer is no.
struct Effect {
    int least;
    int most;
    int count;      // the questions all answered no
    int decisive;   // the last line that set count, or -1
    int broken;
};

static int larger(int a, int b)
{
    return a > b ? a : b;
}

static int smaller(int a, int b)
{
    return a < b ? a : b;
}

static void evaluate(const LineStore* store, int line_count, int reader, int choice,
                     const FilesPlan* plan, Effect* effect)
{
    Walk walk;
    start_walk(&walk, store, line_count, reader, choice, plan);
    effect->least = effect->most = effect->count = default_files(reader);
    effect->decisive = -1;
    FilesCommand command;
    for (int i = next_command(&walk, &command); i >= 0; i = next_command(&walk, &command)) {
        if (command.kind != SETS_FILES)
            continue;
        // What the line makes of the least and the most count before it
        // bounds what it makes of any count between.
        int from_least = files_after(reader, effect->least, command.value);
        int from_most = files_after(reader, effect->most, command.value);
        int least = smaller(from_least, from_most);
        int most = larger(from_least, from_most);
        if (command.asked) {
            effect->least = smaller(effect->least, least);
            effect->most = larger(effect->most, most);
            continue;
        }
        effect->least = least;
        effect->most = most;
        int count = files_after(reader, effect->count, command.value);
        if (count != effect->count || !largest_wins(reader))
            effect->decisive = i;
        effect->count = count;
    }
    effect->broken = walk.broken;
}

// ---- the boot choices of each reader ------------------------------------

// Gives the choice after choice (start with FIRST_CHOICE), or LAST_CHOICE.
static const int FIRST_CHOICE = -2;
static const int LAST_CHOICE = -3;

static int next_choice(const LineStore* store, int line_count, int reader, int choice)
{
    if (reader == FREEDOS) {
        int next = choice == FIRST_CHOICE ? 0 : choice + 1;
        return next < FREEDOS_CHOICES ? next : LAST_CHOICE;
    }
    if (reader != MS_DOS_6 || named_block_from(store, line_count, 0) < 0)
        return choice == FIRST_CHOICE ? EVERY_BLOCK : LAST_CHOICE;
    int next = named_block_from(store, line_count, choice == FIRST_CHOICE ? 0 : choice + 1);
    return next >= 0 ? next : LAST_CHOICE;
}

// ---- the plan ----------------------------------------------------------

static void clear_plan(FilesPlan* plan)
{
    for (int i = 0; i < SLOT_COUNT; i++) {
        plan->change[i] = KEEP_LINE;
        plan->reader[i] = 0;
    }
    plan->value = FILES_TARGET;
    plan->insert_at = -1;
}

static void mark_raise(const LineStore* store, int i, int reader, FilesPlan* plan)
{
    if (plan->change[i] != KEEP_LINE)
        return;
    // A line MS-DOS takes for FILES itself is written anew whole, as
    // "FILES=n"; any other keeps its keyword, marks and what follows.
    FilesCommand command;
    plan->change[i] = read_files_command(MS_DOS_5, store->slot[i], &command) != NOT_FILES ? NEW_LINE : NEW_VALUE;
    plan->reader[i] = static_cast<unsigned char>(reader);
}

// Marks the lines that decide a reader's count on a choice and give too
// few: the last line that set it without a question, and every line asked
// about after it that, carried out, would leave too few. Gives 1 when the
// reader needs a line it reads whatever the answers: no line sets the count
// without a question, and its default is below the target.
static int mark_decisive(const LineStore* store, int line_count, int reader, int choice,
                         FilesPlan* plan)
{
    Effect effect;
    evaluate(store, line_count, reader, choice, 0, &effect);
    if (effect.least >= FILES_TARGET)
        return 0;
    if (effect.count < FILES_TARGET && effect.decisive >= 0)
        mark_raise(store, effect.decisive, reader, plan);
    // A line asked about after it that, carried out, leaves too few.
    Walk walk;
    start_walk(&walk, store, line_count, reader, choice, 0);
    FilesCommand command;
    for (int i = next_command(&walk, &command); i >= 0; i = next_command(&walk, &command)) {
        if (command.kind == SETS_FILES && command.asked && i > effect.decisive
            && files_after(reader, FILES_TARGET, command.value) < FILES_TARGET)
            mark_raise(store, i, reader, plan);
    }
    return effect.decisive < 0 && effect.count < FILES_TARGET;
}

// The strongest reading any of readers makes of line i: SETS_FILES where
// one carries it out, REJECTED where one only takes it for a FILES command,
// else NOT_FILES.
static int strongest_reading(const LineStore* store, int i, unsigned readers)
{
    int strongest = NOT_FILES;
    for (int reader = 0; reader < READER_COUNT; reader++) {
        FilesCommand command;
        if (readers & (1u << reader))
            strongest = larger(strongest, read_files_command(reader, store->slot[i], &command));
    }
    return strongest;
}

// Where an added line is read on every choice and overrides no larger
// value: before the first line any reader takes for a FILES command and
// before the first block header; at the end when there is neither.
static int insert_position(const LineStore* store, int line_count, unsigned readers)
{
    for (int i = 0; i < line_count; i++) {
        if (store->continues[i])
            continue;
        if ((readers & (1u << MS_DOS_6)) && block_header(store->slot[i]) != NO_HEADER)
            return i;
        if (strongest_reading(store, i, readers) != NOT_FILES)
            return i;
        if ((readers & (1u << DR_DOS)) && starts_other_paths(DR_DOS, store->slot[i]))
            return i;
    }
    return line_count;
}

// Goes through every choice of every reader. With check 0: marks in plan
// the lines that must rise, and gives 1 when some reader needs a line of
// its own. With check 1: gives 1 when the plan leaves every reader on every
// choice with at least FILES_TARGET files and with no fewer than before;
// when not, *wanted says the least count that would have kept them.
static int each_choice(const LineStore* store, int line_count, unsigned readers, FilesPlan* plan,
                       int check, int* wanted)
{
    int result = check;
    *wanted = FILES_TARGET;
    for (int reader = 0; reader < READER_COUNT; reader++) {
        if (!(readers & (1u << reader)))
            continue;
        for (int choice = next_choice(store, line_count, reader, FIRST_CHOICE); choice != LAST_CHOICE;
             choice = next_choice(store, line_count, reader, choice)) {
            if (!check) {
                result |= mark_decisive(store, line_count, reader, choice, plan);
                continue;
            }
            Effect before;
            Effect after;
            evaluate(store, line_count, reader, choice, 0, &before);
            evaluate(store, line_count, reader, choice, plan, &after);
            if (after.broken)
                return 0;
            if (after.least < FILES_TARGET || after.least < before.least || after.most < before.most) {
                result = 0;
                *wanted = larger(*wanted, before.most);
            }
        }
    }
    return result;
}

// The plan as it stands, then with a larger value where the target alone
// would cost some reader files it had.
static int settle(const LineStore* store, int line_count, unsigned readers, FilesPlan* plan)
{
    int wanted = FILES_TARGET;
    if (each_choice(store, line_count, readers, plan, 1, &wanted))
        return 1;
    if (wanted <= plan->value || wanted > 255)
        return 0;
    plan->value = wanted;
    return each_choice(store, line_count, readers, plan, 1, &wanted);
}

int plan_files_change(const LineStore* store, int line_count, unsigned readers, FilesPlan* plan)
{
    clear_plan(plan);
    int wanted = 0;
    int needs_line = each_choice(store, line_count, readers, plan, 0, &wanted);
    int marked = 0;
    for (int i = 0; i < line_count; i++)
        marked |= plan->change[i] != KEEP_LINE;
    if (!marked && !needs_line)
        return NOTHING_TO_CHANGE;
    if (needs_line) {
        int at = insert_position(store, line_count, readers);
        // A FILES line there that is raised whole already, or that no kernel
        // carries out, becomes the line needed, as if the new line went
        // before it and it went; any other line stays, and the new one goes
        // before it.
        if (at < line_count
            && (plan->change[at] == NEW_LINE
                || (plan->change[at] == KEEP_LINE && strongest_reading(store, at, readers) == REJECTED)))
            plan->change[at] = NEW_LINE;
        else
            plan->insert_at = at;
    }
    return settle(store, line_count, readers, plan) ? CHANGE_PLANNED : NO_SAFE_CHANGE;
}

void apply_files_plan(LineStore* store, int line_count, const FilesPlan* plan)
{
    for (int i = 0; i < line_count; i++) {
        if (plan->change[i] == KEEP_LINE)
            continue;
        // A line written anew ends with a line end, and the rest of a long
        // one goes with it.
        int whole = plan->change[i] == NEW_LINE;
        int line_end = whole || ends_line(store, i);
        int length = change_line(store, i, plan);
        if (line_end)
            changed_line[length++] = '\n';
        for (int k = 0; k < length; k++)
            store->slot[i][k] = changed_line[k];
        store->slot[i][length] = '\0';
        store->length[i] = static_cast<unsigned char>(length);
        for (int k = i + 1; whole && k < line_count && store->continues[k]; k++)
            store->length[k] = 0;
    }
}
