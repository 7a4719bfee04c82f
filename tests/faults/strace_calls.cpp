#include "strace_calls.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>

bool have_strace()
{
    return system("strace -V >/dev/null 2>&1") == 0;
}

std::vector<std::string> under_strace(const std::string& log, const std::string& inject)
{
    std::vector<std::string> words = {"strace", "-D", "-q", "-o", log};
    if (!inject.empty())
        words.insert(words.end(), {"-e", "inject=" + inject});
    return words;
}

std::vector<Call> calls_in(const std::string& log)
{
    static const std::regex call(R"(^([a-z0-9_]+)\((.*)\)\s+= (-?\d+|0x[0-9a-f]+|\?).*)");
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, match, call))
            continue;
        calls.push_back({match[1], ++seen[match[1]], line, strtol(match[3].str().c_str(), nullptr, 0)});
    }
    return calls;
}

bool on_fd(const Call& call, long fd)
{
    // The descriptor is the first argument: followed by a comma, or by the
    // closing parenthesis where it is the only one (fsync, close).
    std::string head = call.name + "(" + std::to_string(fd);
    return fd >= 0
           && (call.line.rfind(head + ",", 0) == 0 || call.line.rfind(head + ")", 0) == 0);
}

size_t consent_index(const std::vector<Call>& calls)
{
    long keyboard = -1;
    size_t consent = calls.size();
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].name == "openat" && calls[i].line.find("\"/dev/tty\"") != std::string::npos)
            keyboard = calls[i].result;
        if (calls[i].name == "read" && on_fd(calls[i], keyboard))
            consent = i;
    }
    return consent;
}

std::vector<Call> calls_after_consent(const std::vector<Call>& calls)
{
    size_t consent = consent_index(calls);
    std::vector<Call> points;
    if (consent + 5 >= calls.size())
        return points;
    for (size_t i = consent + 1; i < calls.size(); i++) {
        if (calls[i].name != "getrandom")
            points.push_back(calls[i]);
    }
    return points;
}
