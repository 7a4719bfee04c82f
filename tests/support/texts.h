// The program's texts as every C++ test expects them, byte for byte, and
// the bytes a terminal sends for the keys that answer them. The Python
// players hold the same texts in tests/players/texts.py.
#pragma once

#include <string>

namespace texts {

inline const std::string RESTART = "*** Restart the computer by pressing CTRL+ALT+DEL ***\n";
inline const std::string C_PATH = "C:\\CONFIG.SYS";
inline const std::string CONFIRM = "\npress ENTER to continue or ESC to cancel ";
inline const std::string CANCELED = "\n\nCanceled\n";
inline const std::string BELL = "\a";
inline const std::string MEMORY_SHORT = "\nerror: while memory allocation\n";
inline const std::string TERMINAL_GONE = "\nerror: the terminal is gone, no keyboard to read\n";

inline std::string drive_prompt(char letter)
{
    return std::string("\nType boot disk drive name or press ENTER for drive ") + letter +
           " or ESC to cancel\nBoot disk drive name [" + letter + "]: ";
}

inline std::string insert_diskette(char letter)
{
    return std::string("\nInsert DOS boot diskette to drive ") + letter + "\n";
}

inline std::string missing(const std::string& path)
{
    return "\n" + path + " does not exist: This file will be created\n";
}

inline std::string created(const std::string& path)
{
    return "\n" + path + " file was created with 'FILES=15'\n\n" + RESTART;
}

inline std::string raising(const std::string& path, const std::string& line_as_read)
{
    return "\n" + path + " contains " + line_as_read + "FILES will be increased to 15\n";
}

inline std::string appending(const std::string& path)
{
    return "\n" + path + " does not contain the FILES command line.\nFILES=15 will be inserted in " +
           path + "\n";
}

// A file whose FILES lines some DOS would not carry out.
inline std::string not_every_dos(const std::string& path)
{
    return "\n" + path + " has no FILES line that every DOS always reads.\nFILES=15 will be inserted in " +
           path + "\n";
}

inline std::string no_change(const std::string& path)
{
    return "\nNo change is required on " + path + " file\n";
}

inline std::string too_many_lines(const std::string& path)
{
    return "\nerror: " + path + " has too many command lines\n";
}

// "read", "change" or "create".
inline std::string unable_to(const std::string& what, const std::string& path)
{
    return "\nerror: " + path + ", unable to " + what + "\n";
}

// One configuration file changed (name without its drive); the last one is
// followed by RESTART.
inline std::string has_changed(const std::string& name)
{
    return "\nThe " + name + " file has changed: 'FILES=15'\n\n";
}

inline const std::string CHANGED = has_changed("CONFIG.SYS") + RESTART;

// The offer to put the new file of a change cut short in its file's place.
inline std::string leftover_offer(const std::string& leftover, const std::string& path)
{
    return "\n" + leftover + ", the new " + path + " of a change cut short, will take its place\n";
}

// What a terminal sends for the keys.
inline const std::string ENTER = "\r";
inline const std::string ESC = "\x1b";
inline const std::string CTRL_C = "\x03";

}  // namespace texts
