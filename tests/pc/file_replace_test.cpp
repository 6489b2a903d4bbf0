// Files written through a new file and a rename: links are replaced, never
// followed; the new file is on the disk before the rename and its directory
// after it; a failure leaves the old file and no new one behind.
#include "pc/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
  protected:
    FileReplaceTest() {
        std::string pattern = (fs::temp_directory_path() / "kx_replace.XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    ~FileReplaceTest() override {
        pc::set_file_replacer(nullptr);
        pc::set_file_syncers(nullptr, nullptr);
        fs::remove_all(dir);
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    int replace(const fs::path& path, const std::string& text) {
        return pc::replace_file(path.c_str(), text.data(), text.size());
    }
    // Only the files the test made are left: no new file behind.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    fs::path dir;
};

TEST_F(FileReplaceTest, ReplacesTheFileAndTheLinksAtItsNameWithoutFollowingThem) {
    const fs::path file = dir / "hvld.rec";
    EXPECT_EQ(replace(file, "new"), 0);
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(replace(file, "longer contents, then"), 0);
    EXPECT_EQ(replace(file, "short"), 0);
    EXPECT_EQ(slurp(file), "short");
    EXPECT_EQ(replace(dir / "empty", ""), 0);
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);

    // A link to another file, a dangling link, and a link planted at the
    // name of the new file: none is written through.
    write(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "link.rec");
    fs::create_symlink(dir / "nowhere", dir / "dangling.rec");
    fs::create_symlink(dir / "victim", dir / "planted.rec.new");
    for (const char* name : {"link.rec", "dangling.rec", "planted.rec"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(replace(dir / name, "1 115200 \xFF"), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
        EXPECT_EQ(slurp(dir / name), "1 115200 \xFF");
    }
    EXPECT_EQ(slurp(dir / "victim"), "precious");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "planted.rec.new"));  // left alone, another name used
    EXPECT_EQ(entries(), 7u);
}

TEST_F(FileReplaceTest, AFailureLeavesTheOldFileAndNoNewOne) {
    const fs::path file = dir / "kxld.rec";
    write(file, "old");

    // Nowhere to create the new file.
    EXPECT_EQ(replace(dir / "no" / "such" / "dir", "x"), ENOENT);
    // The new file cannot take the place of a directory.
    fs::create_directory(dir / "a_directory");
    EXPECT_EQ(replace(dir / "a_directory", "x"), EISDIR);
    // The platform's replacer fails.
    pc::set_file_replacer([](const char*, const char*) { return EXDEV; });
    EXPECT_EQ(replace(file, "new"), EXDEV);
    pc::set_file_replacer(nullptr);
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(entries(), 2u);

    // The new file cannot be flushed to the disk (an I/O error): it does
    // not take the old one's place.
    pc::set_file_syncers([](std::FILE*) { return EIO; }, nullptr);
    EXPECT_EQ(replace(file, "new"), EIO);
    pc::set_file_syncers(nullptr, nullptr);
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(entries(), 2u);

    // A write that fails part of the way, as on a full disk: a file size
    // limit makes the kernel refuse the data (in a child, which the limit
    // then binds alone).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(replace(file, "more than four bytes"));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(entries(), 2u);
}

// What reaches the disk, in order: the new file's bytes while it still has
// its own name, then, once renamed, the directory that holds it.
std::vector<std::string> g_syncs;

TEST_F(FileReplaceTest, TheNewFileThenItsDirectoryAreFlushedToTheDisk) {
    const fs::path file = dir / "hvld.rec";
    write(file, "old");
    g_syncs.clear();
    pc::set_file_syncers(
        [](std::FILE* f) {
            // What the file holds now, and where the name still points.
            std::fseek(f, 0, SEEK_END);
            g_syncs.push_back("file of " + std::to_string(std::ftell(f)) + " bytes");
            return 0;
        },
        [](const char* path) {
            g_syncs.push_back(std::string("directory of ") + fs::path(path).filename().string() +
                              " holding " + slurp(path));
            return 0;
        });
    EXPECT_EQ(replace(file, "1 9600 \xFF"), 0);
    EXPECT_EQ(g_syncs, (std::vector<std::string>{"file of 8 bytes",
                                                 "directory of hvld.rec holding 1 9600 \xFF"}));

    // A directory that cannot be flushed: told, though the file is in place.
    pc::set_file_syncers(nullptr, [](const char*) { return EIO; });
    EXPECT_EQ(replace(file, "2"), EIO);
    EXPECT_EQ(slurp(file), "2");
}

}  // namespace
