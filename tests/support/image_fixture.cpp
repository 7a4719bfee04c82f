// Images made and judged by mkfs.fat, mtools and fsck.fat.
#include "image_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace image_test {

namespace {

Traffic traffic;

// Quotes a word for sh.
std::string sh_word(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// mtools refuses images whose geometry it finds odd unless told not to check.
const char* MTOOLS = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";

// The shell function through which a kind's commands make a shared recipe.
const char* MAKE_IMAGE = "make_image() { " VARNELT_MAKE_IMAGE " \"$@\"; }; ";

}  // namespace

int shell(const std::string& command, std::string* output)
{
    std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int make_image(const std::string& recipe, const std::string& path, std::string* output)
{
    return shell(std::string(MAKE_IMAGE) + "make_image " + sh_word(recipe) + " " + sh_word(path), output);
}

::testing::AssertionResult have_tools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools) {
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0)
            return ::testing::AssertionFailure()
                   << "the test needs " << tool
                   << ", which is not installed (scripts/install-test-deps installs dosfstools, mtools, fdisk)";
    }
    return ::testing::AssertionSuccess();
}

Scratch::Scratch(const Kind& kind, const std::string& image_name) : kind_(kind)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelt-image-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no scratch folder";
        return;
    }
    dir_ = pattern;
    image_ = path(image_name);
    std::string output;
    std::string command = std::string("IMG=") + sh_word(image_) + "; " + MTOOLS + "; " + MAKE_IMAGE + kind.make;
    made_ = shell(command, &output) == 0;
    if (!made_)
        ADD_FAILURE() << "could not make the " << kind.name << " image: " << output;
}

Scratch::~Scratch()
{
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
}

void Scratch::put(const std::string& name, const std::string& bytes, const std::string& attributes)
{
    std::string host = path("put-" + name);
    std::ofstream(host, std::ios::binary) << bytes;
    std::string output;
    ASSERT_EQ(shell(MTOOLS + std::string("mcopy -o -i ") + sh_word(mtools_name()) + " " + sh_word(host) + " " +
                        sh_word("::" + name),
                    &output),
              0)
        << output;
    if (!attributes.empty()) {
        ASSERT_EQ(shell(MTOOLS + std::string("mattrib -i ") + sh_word(mtools_name()) + " " + attributes + " " +
                            sh_word("::" + name),
                        &output),
                  0)
            << output;
    }
    std::filesystem::remove(host);
}

std::string Scratch::mtype(const std::string& name)
{
    std::string output;
    return mtype(name, &output) == 1 ? output : "(mtype failed) " + output;
}

int Scratch::mtype(const std::string& name, std::string* bytes)
{
    int status = shell(MTOOLS + std::string("mtype -i ") + sh_word(mtools_name()) + " " + sh_word("::" + name),
                       bytes);
    if (status == 0)
        return 1;
    return bytes->find("not found") != std::string::npos ? 0 : -1;
}

int Scratch::fetch(const std::string& name, std::string* bytes)
{
    std::string host = path("fetched-" + name);
    std::string output;
    int status = shell(MTOOLS + std::string("mcopy -n -i ") + sh_word(mtools_name()) + " " + sh_word("::" + name) +
                           " " + sh_word(host),
                       &output);
    std::ifstream in(host, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(host);
    if (status == 0) {
        *bytes = text.str();
        return 1;
    }
    *bytes = output;
    return output.find("not found") != std::string::npos ? 0 : -1;
}

std::string Scratch::mattrib(const std::string& name)
{
    std::string output;
    shell(MTOOLS + std::string("mattrib -i ") + sh_word(mtools_name()) + " " + sh_word("::" + name), &output);
    // "  A  SH      ::/CONFIG.SYS": the flags come before the name.
    size_t end = output.find("::");
    std::string flags = output.substr(0, end == std::string::npos ? 0 : end);
    flags.erase(flags.find_last_not_of(' ') + 1);
    flags.erase(0, flags.find_first_not_of(' ') == std::string::npos ? flags.size() : flags.find_first_not_of(' '));
    return flags;
}

std::string Scratch::mdir()
{
    std::string output;
    shell(MTOOLS + std::string("mdir -a -i ") + sh_word(mtools_name()) + " ::", &output);
    return output;
}

int Scratch::fsck(std::string* output, int fat_copy)
{
    if (kind_.volume_offset == 0 && fat_copy == 0)
        return shell("fsck.fat -n " + sh_word(image_), output);
    // fsck.fat takes a whole volume: the partition is copied out first.
    std::string part = path("partition.img");
    std::string command = "dd if=" + sh_word(image_) + " of=" + sh_word(part) + " bs=512 skip=" +
                          std::to_string(kind_.volume_offset / 512) + " conv=sparse status=none";
    if (fat_copy != 0) {
        // The FAT copies follow the reserved sectors, each of the length the
        // boot sector gives at byte 22, or at byte 36 on FAT32.
        unsigned char boot[512] = {};
        std::ifstream in(image_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(kind_.volume_offset));
        in.read(reinterpret_cast<char*>(boot), sizeof boot);
        uint32_t sector = boot[11] | boot[12] << 8;
        uint32_t reserved = boot[14] | boot[15] << 8;
        uint32_t length = boot[22] | boot[23] << 8;
        if (length == 0)
            length = static_cast<uint32_t>(boot[36] | boot[37] << 8 | boot[38] << 16) | static_cast<uint32_t>(boot[39]) << 24;
        command += " && dd if=" + sh_word(part) + " of=" + sh_word(part) + " bs=" + std::to_string(sector) +
                   " skip=" + std::to_string(reserved + fat_copy * length) + " seek=" + std::to_string(reserved) +
                   " count=" + std::to_string(length) + " conv=notrunc status=none";
    }
    int status = shell(command + " && fsck.fat -n " + sh_word(part), output);
    std::filesystem::remove(part);
    return status;
}

std::string Scratch::digest() const
{
    std::ifstream in(image_, std::ios::binary);
    uint64_t hash = 14695981039346656037ull;
    uint64_t size = 0;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; i++)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        size += static_cast<uint64_t>(got);
    }
    std::ostringstream out;
    out << size << ":" << std::hex << hash;
    return out.str();
}

int read_whole(FatVolume* volume, const char* name, std::string* text, FatFile* found)
{
    FatFile file;
    int result = find_root_file(volume, name, &file);
    if (found != nullptr)
        *found = file;
    text->clear();
    unsigned char buffer[333];
    int got = 0;
    while (result == FAT_OK && (got = read_file(volume, &file, buffer, sizeof buffer)) > 0)
        text->append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    if (result == FAT_OK && got < 0)
        result = FAT_IO;
    return result;
}

int read_whole(const std::string& image_name, const char* name, std::string* text, FatFile* found)
{
    static ImageMount mount;
    traffic = {0, 0};
    int result = mount_image_name(&mount, image_name.c_str(), 0);
    if (result != FAT_OK)
        return result;
    result = read_whole(&mount.volume, name, text, found);
    traffic = {mount.volume.bytes_read, mount.volume.bytes_written};
    unmount_image(&mount);
    return result;
}

int replace(FatVolume* volume, const char* name, const std::string& text)
{
    static FatWriter writer;
    FatFile file;
    int result = find_root_file(volume, name, &file);
    if (result == FAT_NO_FILE)
        result = FAT_OK;
    if (result == FAT_OK)
        result = start_new_version(volume, &file, stamp_now(), &writer);
    if (result == FAT_OK) {
        int written = write_new(&writer, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
        result = finish_new(&writer, 1);
        if (result == FAT_OK && !written)
            result = FAT_TOO_BIG;
    }
    return result;
}

int replace(const std::string& image_name, const char* name, const std::string& text)
{
    static ImageMount mount;
    int result = mount_image_name(&mount, image_name.c_str(), 1);
    if (result != FAT_OK)
        return result;
    result = replace(&mount.volume, name, text);
    traffic.read += mount.volume.bytes_read;
    traffic.written += mount.volume.bytes_written;
    unmount_image(&mount);
    return result;
}

std::string fsck_faults(int status, const std::string& output)
{
    static const std::regex allowed(R"(|fsck\.fat \S+ \(.*\)|)"
                                    R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|)"
                                    R"(Free cluster summary wrong \(\d+ vs\. really \d+\)|  Auto-correcting\.|)"
                                    R"(FATs differ but appear to be intact\.|  Using first FAT\.|)"
                                    R"(Leaving filesystem unchanged\.)");
    static const std::regex closing_count(R"(.*: \d+ files?, \d+/\d+ clusters)");
    std::istringstream in(output);
    std::string line, faults;
    bool counted = false;
    while (std::getline(in, line)) {
        if (std::regex_match(line, closing_count))
            counted = true;
        else if (!std::regex_match(line, allowed))
            faults += line + "\n";
    }
    if (status != 0 && status != 1)
        faults += "(fsck.fat ended with status " + std::to_string(status) + ")\n";
    if (!counted)
        faults += "(fsck.fat gave no closing count)\n";
    return faults;
}

Traffic last_traffic()
{
    return traffic;
}

const char* result_name(int result)
{
    static const char* const engine[] = {"FAT_OK",        "FAT_BAD",  "FAT_IO",        "FAT_READ_ONLY",
                                         "FAT_NO_FILE",   "FAT_FILE_READ_ONLY", "FAT_FULL",
                                         "FAT_ROOT_FULL", "FAT_TOO_BIG"};
    static const char* const image[] = {"IMAGE_MISSING", "IMAGE_READ_ONLY", "IMAGE_IN_USE"};
    if (result >= 0 && result < static_cast<int>(sizeof engine / sizeof engine[0]))
        return engine[result];
    if (result >= IMAGE_MISSING && result - IMAGE_MISSING < static_cast<int>(sizeof image / sizeof image[0]))
        return image[result - IMAGE_MISSING];
    return "?";
}

}  // namespace image_test
