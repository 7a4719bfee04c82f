// Runs a program with a new pseudo-terminal as its controlling terminal and
// answers its prompts the way a person at the keyboard would: before typing,
// it waits for the prompt's text on the program's standard error and then for
// the program to block waiting for a key, since each prompt drops the keys
// typed before it was shown. A command over the tests' pseudo-terminal
// driver (tests/support/pty_driver.h); standard input is /dev/null.
//
// usage: pty_drive [options] [--] program [arguments]
//   -e TEXT KEYS   wait for TEXT on standard error, then until the program
//                  waits for a key, then type KEYS, where \r \n \t \e \xHH
//                  and a doubled backslash stand for bytes; repeatable, in order.
//                  A TEXT of @NAME is one of the program's texts on drive C:
//                  @drive_prompt, @confirm, @no_change, @changed or
//                  @too_many_lines, as the tests know them
//   -f TEXT        standard error must show TEXT (or @NAME) before the program ends
//   -s STATUS      the exit status the program must end with (default 0)
//   -E NAME=VALUE  set NAME in the program's environment only
//   -o FILE        the program's standard output goes to FILE
//   -m FILE        append the program's peak memory (VmHWM, KiB) to FILE; the
//                  program is traced to stop it at its exit and read it there
//   -t SECONDS     bound on each wait (default 10)
//   -n             no terminal at all: the new session has none
//   -v             copy the program's standard error to ours at the end
//
// Exit status: 0 when every text was seen and the status matched, 1 when not,
// 2 on a usage or system error, 3 when a wait ran out of time.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "pty_driver.h"
#include "texts.h"

namespace {

struct Options {
    Launch launch;
    std::vector<Step> steps;
    std::string final_text;
    int status = 0;
    const char* memory = nullptr;
    bool verbose = false;
};

const int MISMATCH = 1;
const int FAILURE = 2;
const int TIMED_OUT = 3;

[[noreturn]] void usage(const char* why)
{
    fprintf(stderr, "pty_drive: %s\n"
                    "usage: pty_drive [-e TEXT KEYS]... [-f TEXT] [-s STATUS] [-E NAME=VALUE]...\n"
                    "                 [-o FILE] [-m FILE] [-t SECONDS] [-n] [-v] [--] program [args]\n",
            why);
    exit(FAILURE);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The program's texts that a run on drive C: is driven by, from the tests'
// one copy of them.
struct NamedText {
    const char* name;
    std::string text;
};

const NamedText NAMED_TEXTS[] = {
    {"@drive_prompt", texts::drive_prompt('C')},
    {"@confirm", texts::CONFIRM},
    {"@no_change", texts::no_change(texts::C_PATH)},
    {"@changed", texts::CHANGED},
    {"@too_many_lines", texts::too_many_lines(texts::C_PATH)},
};

std::string text_of(const char* argument)
{
    if (argument[0] != '@')
        return argument;
    for (const NamedText& named : NAMED_TEXTS) {
        if (named.name == std::string(argument))
            return named.text;
    }
    usage((std::string("no text called ") + argument).c_str());
}

std::string unescape(const char* text)
{
    std::string bytes;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p != '\\' || p[1] == '\0') {
            bytes += *p;
            continue;
        }
        p++;
        switch (*p) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'e': bytes += '\x1b'; break;
        case 'x': {
            int high = hex_digit(p[1]);
            int low = high < 0 ? -1 : hex_digit(p[2]);
            if (low < 0)
                usage("\\x needs two hex digits");
            bytes += static_cast<char>(high * 16 + low);
            p += 2;
            break;
        }
        default: bytes += *p; break;
        }
    }
    return bytes;
}

Options parse(int argc, char** argv)
{
    Options options;
    options.launch.input = Input::Nothing;
    int i = 1;
    auto value = [&](int count) {
        if (i + count >= argc)
            usage("an option lacks its value");
    };
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string option = argv[i];
        if (option == "--") {
            i++;
            break;
        } else if (option == "-e") {
            value(2);
            options.steps.push_back({text_of(argv[i + 1]), unescape(argv[i + 2])});
            i += 2;
        } else if (option == "-f") {
            value(1);
            options.final_text = text_of(argv[++i]);
        } else if (option == "-s") {
            value(1);
            options.status = atoi(argv[++i]);
        } else if (option == "-E") {
            value(1);
            options.launch.environment.push_back(argv[++i]);
        } else if (option == "-o") {
            value(1);
            options.launch.output_file = argv[++i];
        } else if (option == "-m") {
            value(1);
            options.memory = argv[++i];
            options.launch.trace_peak_memory = true;
        } else if (option == "-t") {
            value(1);
            options.launch.deadline_seconds = atof(argv[++i]);
        } else if (option == "-v") {
            options.verbose = true;
        } else if (option == "-n") {
            options.launch.with_terminal = false;
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    if (i >= argc)
        usage("no program given");
    options.launch.command.assign(argv + i, argv + argc);
    return options;
}

[[noreturn]] void give_up(const Result& result)
{
    fprintf(stderr, "pty_drive: %s\n", result.why.c_str());
    exit(result.timed_out ? TIMED_OUT : MISMATCH);
}

void note_memory(const char* path, long kib)
{
    FILE* file = fopen(path, "a");
    if (file == nullptr) {
        perror(path);
        exit(FAILURE);
    }
    fprintf(file, "%ld\n", kib);
    fclose(file);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    PtyDriver driver(options.launch);
    Result result = driver.started();
    if (!result) {
        fprintf(stderr, "pty_drive: %s\n", result.why.c_str());
        return FAILURE;
    }
    result = play(driver, options.steps);
    if (result && !options.final_text.empty())
        result = driver.wait_for_text(options.final_text);
    if (!result)
        give_up(result);

    Outcome outcome = driver.finish();
    if (!outcome.ended) {
        fprintf(stderr, "pty_drive: timed out waiting for the program's end\n");
        return TIMED_OUT;
    }
    if (options.verbose)
        fputs(outcome.err.c_str(), stderr);
    if (options.memory != nullptr) {
        if (outcome.peak_kib < 0) {
            fprintf(stderr, "pty_drive: the program's peak memory could not be read\n");
            return FAILURE;
        }
        note_memory(options.memory, outcome.peak_kib);
    }
    if (outcome.shell_status > 128) {
        fprintf(stderr, "pty_drive: the program ended by signal %d\n", outcome.shell_status - 128);
        return MISMATCH;
    }
    if (outcome.shell_status != options.status) {
        fprintf(stderr, "pty_drive: exit status %d, expected %d\n", outcome.shell_status, options.status);
        return MISMATCH;
    }
    return 0;
}
