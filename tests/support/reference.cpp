// The rules of CONFIG.SYS restated plainly: whole lines in strings, tokens cut
// with find_first_of, the value compared digit by digit. Slow and simple on
// purpose, so that it shares no mistake with the fixed-buffer code.
#include "reference.h"

#include <algorithm>

namespace reference {
namespace {

const char DELIMITERS[] = " =,\t\n";
const char TARGET_LINE[] = "FILES=15\r\n";

std::vector<std::string> tokens_of(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t at = text.find_first_not_of(DELIMITERS);
    while (at != std::string::npos) {
        std::size_t end = text.find_first_of(DELIMITERS, at);
        tokens.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(DELIMITERS, end);
    }
    return tokens;
}

// Only the 26 ASCII letters have a case here; every other byte is itself.
bool is_files_keyword(const std::string& token)
{
    const std::string keyword = "files";
    if (token.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); i++) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i])
            return false;
    }
    return true;
}

// The value is the sign and the leading digits, taken at their true size.
bool below_target(const std::vector<std::string>& tokens)
{
    if (tokens.size() < 2)
        return true;
    const std::string& token = tokens[1];
    std::size_t at = 0;
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
        negative = token[at] == '-';
        at++;
    }
    std::string digits;
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; at++) {
        if (!(digits.empty() && token[at] == '0'))
            digits.push_back(token[at]);
    }
    if (negative)
        return true;
    return digits.size() < 2 || (digits.size() == 2 && digits < "15");
}

std::string with_crlf(const std::string& line)
{
    std::string bytes;
    for (char c : line) {
        if (c == '\n')
            bytes.push_back('\r');
        bytes.push_back(c);
    }
    return bytes;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Whether the one FILES line has the only form every kernel reads alike:
// blanks, FILES, blanks or '=', a decimal value up to 255 (leading zeros
// aside), trailing blanks.
bool plain_files_line(const std::string& line)
{
    std::string text = upper(line.substr(0, line.find('\n')));
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos || text.compare(at, 5, "FILES") != 0)
        return false;
    std::size_t keyword_end = at + 5;
    at = text.find_first_not_of(" \t=", keyword_end);
    if (at == std::string::npos || at == keyword_end)
        return false;
    std::size_t end = text.find_first_not_of("0123456789", at);
    std::string digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (digits.empty() || (end != std::string::npos && text.find_first_not_of(" \t", end) != std::string::npos))
        return false;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return digits.size() < 3 || (digits.size() == 3 && digits <= "255");
}

// Whether every kernel family reads the text alike (see Outcome::plain).
bool is_plain(const std::vector<std::string>& lines)
{
    int mentions = 0;
    for (const std::string& line : lines) {
        // FreeDOS reads a line without its CRs, and a keyword without '?'.
        std::string text = upper(line);
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '?'; }),
                   text.end());
        if (text.find('\0') != std::string::npos && text.find("FILES") != std::string::npos)
            return false;
        std::size_t first = text.find_first_not_of(" \t");
        if (first != std::string::npos && text[first] == '[')
            return false;
        for (const char* jump : {"GOTO", "GOSUB", "RETURN", "SWITCH", "EXIT", "ONERROR", "CHAIN"}) {
            if (first != std::string::npos && text.compare(first, std::string(jump).size(), jump) == 0)
                return false;
        }
        // Where the command itself may be FILES, FILESHIGH or HIFILES, past
        // any marks a kernel allows before it.
        std::size_t command = text.find_first_not_of(" \t=,;!0123456789\x01\x02\x03\x04\x05\x06\x07\x08"
                                                     "\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                                                     "\x18\x19\x1b\x1c\x1d\x1e\x1f");
        if (command != std::string::npos && text[command] == '"')
            command = text.find_first_not_of(" \t", text.find('"', command + 1) + 1);
        if (command == std::string::npos
            || (text.compare(command, 5, "FILES") != 0 && text.compare(command, 7, "HIFILES") != 0))
            continue;
        if (++mentions > 1 || line.size() > SLOT_TEXT || line.find('\r') != std::string::npos
            || !plain_files_line(line))
            return false;
    }
    return true;
}

}  // namespace

std::string dos_text(const std::string& bytes)
{
    std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::string read;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        read.push_back(text[i]);
    }
    return read;
}

Outcome expect(const std::string& bytes)
{
    Outcome outcome;
    std::string text = dos_text(bytes);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        outcome.lines.push_back(text.substr(at, end - at));
        at = end;
    }

    for (std::size_t i = 0; i < outcome.lines.size(); i++) {
        const std::string& line = outcome.lines[i];
        if (outcome.files_line < 0) {
            // Only the line's first slot is looked at, and only up to a zero.
            std::string head = line.substr(0, SLOT_TEXT);
            head = head.substr(0, head.find('\0'));
            std::vector<std::string> tokens = tokens_of(head);
            if (!tokens.empty() && is_files_keyword(tokens[0])) {
                outcome.files_line = static_cast<long>(i);
                outcome.files_slot = outcome.slots;
                outcome.raise = below_target(tokens);
                outcome.shown = head;
            }
        }
        outcome.slots += static_cast<long>((line.size() + SLOT_TEXT - 1) / SLOT_TEXT);
    }
    outcome.plain = is_plain(outcome.lines);
    // A file too long is refused whatever its FILES line says.
    outcome.too_many = outcome.slots > MOST_SLOTS;
    if (outcome.too_many)
        return outcome;

    outcome.rewrite = outcome.files_line < 0 || outcome.raise;
    if (!outcome.rewrite)
        return outcome;
    for (std::size_t i = 0; i < outcome.lines.size(); i++) {
        if (static_cast<long>(i) == outcome.files_line)
            outcome.output += TARGET_LINE;
        else
            outcome.output += with_crlf(outcome.lines[i]);
    }
    if (outcome.files_line < 0) {
        if (!text.empty() && text.back() != '\n')
            outcome.output += "\r\n";
        outcome.output += TARGET_LINE;
    }
    return outcome;
}

}  // namespace reference
