// Real CONFIG.SYS files from the shared corpus, each run through the whole
// program: the end it takes is the one its FILES line calls for, a rewrite
// gives back every other line byte for byte with CR LF line ends, and a file
// that needs no change is not written at all. The expected rewrite is worked
// out from the input bytes by the test's own model, and the end is taken
// from the corpus's manifest.
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "fault_checks.h"
#include "fault_session.h"
#include "rewrite_model.h"
#include "texts.h"

namespace {

const std::string CORPUS = VARNELT_CORPUS_DIR;

struct CorpusFile {
    std::string name;            // empty: there is no corpus here
    bool has_files_line = false;
    std::string value;           // the FILES value as written
    std::string notes;
};

void PrintTo(const CorpusFile& file, std::ostream* out)
{
    *out << (file.name.empty() ? "(no corpus)" : file.name);
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

// The files the manifest lists, found by the names of its header's columns.
std::vector<CorpusFile> corpus_files()
{
    std::vector<CorpusFile> files;
    std::ifstream manifest(CORPUS + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(manifest, line))
        return {CorpusFile{}};
    std::vector<std::string> header = split(line, '\t');
    auto column = [&](const std::string& name) {
        for (size_t i = 0; i < header.size(); i++) {
            if (header[i] == name)
                return i;
        }
        return header.size();
    };
    size_t file = column("file"), has = column("has FILES line"), value = column("FILES value as written"),
           notes = column("notes");
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields = split(line, '\t');
        if (fields.size() <= file || fields[file].empty())
            continue;
        auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
        files.push_back({fields[file], field(has) == "yes", field(value), field(notes)});
    }
    return files.empty() ? std::vector<CorpusFile>{CorpusFile{}} : files;
}

// The value the program reads from the value as written: blanks before it,
// an optional sign, the leading digits.
long long value_of(const std::string& written)
{
    size_t at = written.find_first_not_of(" \t");
    return at == std::string::npos ? 0 : strtoll(written.c_str() + at, nullptr, 10);
}

// The end the manifest calls for, with the slots the text fills.
End end_called_for(const CorpusFile& file, int slots)
{
    if (slots > 100)
        return End::TooManyLines;
    if (!file.has_files_line)
        return End::Appended;
    return value_of(file.value) >= 15 ? End::NoChange : End::Raised;
}

// Runs the program on bytes as C:\CONFIG.SYS: C: taken and, where change,
// the consent given. Afterwards CONFIG.SYS holds after, or with no change is
// not written at all (the same bytes, inode and modification time).
void play_on_the_program(const std::string& bytes, bool change, const std::string& after, Outcome* outcome)
{
    Drive drive;
    put_old_file(drive.file("CONFIG.SYS"), bytes);
    DirState before = look_at(drive.path());
    FaultSession session(drive.launch(), {});
    ASSERT_TRUE(session.started());
    std::vector<Step> steps = {{C_PROMPT, ENTER}};
    if (change)
        steps.push_back({CONFIRM, ENTER});
    ASSERT_TRUE(run_to_end(session, steps, outcome));
    expect_terminal_restored(session.pty(), *outcome);
    if (change) {
        std::map<std::string, std::string> rewritten = {{"CONFIG.SYS", after}};
        EXPECT_EQ(contents(look_at(drive.path())), rewritten);
    } else {
        EXPECT_EQ(look_at(drive.path()), before);
    }
}

// A file the kernel families read apart (FILESHIGH, marks, blocks, several
// FILES lines), which the manifest's value alone cannot judge: the program
// must say and write exactly what the same core says and writes on the
// tests' fake machine, whose rule the unit tests judge.
void run_as_the_core_does(const std::string& bytes)
{
    fake::reset();
    fake::put_file(C_PATH, bytes);
    fake::press({KEY_ENTER, KEY_ENTER});
    int core_status = fake::run_program();
    bool change = fake::keys_left() == 0;
    std::string core_err = after_banner(fake::error_text());

    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(play_on_the_program(bytes, change, fake::file_bytes(C_PATH), &outcome));
    EXPECT_EQ(outcome.shell_status, core_status);
    // The core's screen holds the echoes too; standard error holds the texts.
    EXPECT_EQ(after_banner(outcome.err), C_PROMPT + core_err.substr(C_PROMPT.size()));
}

class CorpusTest : public testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusTest, TakesTheEndItsFilesLineCallsFor)
{
    const CorpusFile& c = GetParam();
    if (c.name.empty())
        GTEST_SKIP() << "no corpus of real files at " << CORPUS << " (MANIFEST.tsv missing): nothing to run";
    std::optional<std::string> bytes = read_file(CORPUS + "/" + c.name);
    ASSERT_TRUE(bytes.has_value()) << "the manifest lists " << c.name << ", which cannot be read";

    ExpectedRun expected = expect_run(*bytes);
    if (!expected.plain && expected.end != End::TooManyLines) {
        run_as_the_core_does(*bytes);
        return;
    }
    RecordProperty("end", end_name(expected.end));
    // The model and the manifest must agree on the FILES line first.
    EXPECT_EQ(expected.files_line > 0, c.has_files_line) << "the model finds a different FILES line";
    std::smatch line_number;
    if (std::regex_search(c.notes, line_number, std::regex("first FILES line is line ([0-9]+)"))) {
        EXPECT_EQ(expected.files_line, std::stoi(line_number[1])) << "the model finds a different FILES line";
    }
    ASSERT_EQ(end_name(expected.end), std::string(end_name(end_called_for(c, expected.slots))));

    bool change = expected.end == End::Raised || expected.end == End::Appended;
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(play_on_the_program(*bytes, change, expected.after, &outcome));
    std::string err = after_banner(outcome.err);
    switch (expected.end) {
    case End::TooManyLines:
        EXPECT_EQ(outcome.shell_status, 1);
        EXPECT_EQ(err, C_PROMPT + too_many_lines(C_PATH));
        break;
    case End::NoChange:
        EXPECT_EQ(outcome.shell_status, 0);
        EXPECT_EQ(err, C_PROMPT + no_change(C_PATH));
        break;
    case End::Raised:
        EXPECT_EQ(outcome.shell_status, 0);
        EXPECT_EQ(err, C_PROMPT + raising(C_PATH, expected.line_as_read) + CONFIRM + CHANGED);
        break;
    case End::Appended:
        EXPECT_EQ(outcome.shell_status, 0);
        EXPECT_EQ(err, C_PROMPT + appending(C_PATH) + CONFIRM + CHANGED);
        break;
    }
}

std::string test_name(const testing::TestParamInfo<CorpusFile>& info)
{
    if (info.param.name.empty())
        return "absent";
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Real, CorpusTest, testing::ValuesIn(corpus_files()), test_name);

}  // namespace
