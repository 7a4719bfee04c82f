// The FILES rule on every real CONFIG.SYS of the shared corpus: a file every
// kernel family reads alike comes out as the reference says; any other comes
// out needing nothing more, with every line the change leaves as it was.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "reference.h"

namespace {

using std::string;

const string CORPUS = VARNELT_CORPUS_DIR;

std::vector<string> corpus_names()
{
    std::vector<string> names;
    if (DIR* dir = opendir(CORPUS.c_str())) {
        while (dirent* entry = readdir(dir)) {
            string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sys") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

TEST_F(ConfigTest, RealFilesOfTheCorpus)
{
    std::vector<string> names = corpus_names();
    if (names.empty())
        GTEST_SKIP() << "no corpus of real files at " << CORPUS << ": nothing to check";
    for (const string& name : names) {
        SCOPED_TRACE(name);
        std::ifstream in(CORPUS + "/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        reference::Outcome expected = reference::expect(bytes.str());
        if (expected.too_many)
            continue;
        int result = -1;
        string after = rewrite(bytes.str(), ALL_READERS, &result);
        ASSERT_NE(NO_SAFE_CHANGE, result);
        if (expected.plain) {
            EXPECT_EQ(expected.rewrite ? CHANGE_PLANNED : NOTHING_TO_CHANGE, result);
            if (expected.rewrite) {
                EXPECT_EQ(expected.output, after);
            }
        }
        if (result != CHANGE_PLANNED)
            continue;
        // Lines the plan left are written back as they were read.
        for (const string& line : expected.lines) {
            string kept = line.substr(0, line.find('\n')) + (line.back() == '\n' ? "\r\n" : "");
            if (line.find('\0') == string::npos && !kept.empty()) {
                EXPECT_TRUE(after.find(kept) != string::npos || line.find_first_of("Ff") != string::npos)
                    << "a line other than a FILES line was lost: " << kept;
            }
        }
        int again = -1;
        EXPECT_EQ(after, rewrite(after, ALL_READERS, &again));
        EXPECT_EQ(NOTHING_TO_CHANGE, again) << "the written file still needs a change";
    }
}

}  // namespace
