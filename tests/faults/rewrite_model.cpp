#include "rewrite_model.h"

#include <vector>

namespace {

// A slot holds at most this many characters of a line.
const size_t SLOT_CHARACTERS = 199;

struct Line {
    std::string text;   // without its line end
    bool ended;         // it had one
};

// The text ends at the first 0x1A; CR LF and a bare LF end a line, a bare CR
// is an ordinary character.
std::vector<Line> lines_of(const std::string& bytes)
{
    std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::vector<Line> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n') {
            lines.push_back({current, true});
            current.clear();
        } else {
            current += text[i];
        }
    }
    if (!current.empty())
        lines.push_back({current, false});
    return lines;
}

bool is_delimiter(char c)
{
    return c == ' ' || c == '=' || c == ',' || c == '\t' || c == '\n';
}

// The words of a line's first slot, which is all the FILES rule looks at; a
// zero byte ends the slot's text for it.
std::vector<std::string> first_words(const std::string& first_slot)
{
    std::string text = first_slot.substr(0, first_slot.find('\0'));
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_delimiter(c)) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool is_files(const std::string& word)
{
    const std::string keyword = "files";
    if (word.size() != keyword.size())
        return false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] + 32) : word[i];
        if (c != keyword[i])
            return false;
    }
    return true;
}

// An optional sign, then the leading digits, by their true value.
bool at_least_15(const std::string& word)
{
    size_t at = 0;
    bool negative = false;
    if (at < word.size() && (word[at] == '+' || word[at] == '-'))
        negative = word[at++] == '-';
    // Leading zeros say nothing; more than two digits after them is plenty.
    while (at < word.size() && word[at] == '0')
        at++;
    size_t digits = 0;
    int value = 0;
    for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; at++, digits++) {
        if (digits < 3)
            value = value * 10 + (word[at] - '0');
    }
    return !negative && value >= 15;
}

}  // namespace

const char* end_name(End end)
{
    switch (end) {
    case End::TooManyLines: return "too many lines";
    case End::NoChange: return "no change";
    case End::Raised: return "raised";
    case End::Appended: return "appended";
    }
    return "?";
}

ExpectedRun expect_run(const std::string& bytes)
{
    std::vector<Line> lines = lines_of(bytes);
    ExpectedRun run{End::Appended};
    for (const Line& line : lines) {
        size_t characters = line.text.size() + (line.ended ? 1 : 0);
        run.slots += static_cast<int>((characters + SLOT_CHARACTERS - 1) / SLOT_CHARACTERS);
    }
    for (size_t i = 0; i < lines.size() && run.files_line == 0; i++) {
        std::string first_slot = (lines[i].text + (lines[i].ended ? "\n" : "")).substr(0, SLOT_CHARACTERS);
        std::vector<std::string> words = first_words(first_slot);
        if (!words.empty() && is_files(words[0])) {
            run.files_line = static_cast<int>(i) + 1;
            run.line_as_read = first_slot.substr(0, first_slot.find('\0'));
            run.end = words.size() > 1 && at_least_15(words[1]) ? End::NoChange : End::Raised;
        }
    }
    if (run.slots > 100) {
        run.end = End::TooManyLines;
        return run;
    }
    if (run.end == End::NoChange)
        return run;

    for (size_t i = 0; i < lines.size(); i++) {
        if (static_cast<int>(i) + 1 == run.files_line)
            run.after += "FILES=15\r\n";
        else
            run.after += lines[i].text + (lines[i].ended ? "\r\n" : "");
    }
    if (run.end == End::Appended) {
        if (!lines.empty() && !lines.back().ended)
            run.after += "\r\n";
        run.after += "FILES=15\r\n";
    }
    return run;
}
