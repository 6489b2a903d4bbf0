#pragma once
// A fresh machine whose standard output is captured, a fresh current
// directory for the record files, and the loader's globals at their start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "global/cparser.h"
#include "loader/hvloader_globals.h"
#include "pc/machine.h"

namespace kxtest {

inline const std::string kUsage =
    "\nUSAGE: kxloader [-h] -cn [-rn] data_file\n\n"
    "       -h :  display this text and exit\n"
    "       -c :  'n' is the communications port used (1-4)\n"
    "       -r :  'n' is the Baud Rate (default: 9600)\n"
    "data_file :  name of the binary file to load\n\n";

// argv as main receives it: element 0 is the program name.
class Args {
  public:
    explicit Args(std::vector<std::string> args) : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), "kxloader");
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

class ConfigTest : public ::testing::Test {
  protected:
    ConfigTest() {
        pc::Machine::set_current(&machine);
        machine.set_stdout_observer(
            [this](const char* text, std::size_t length) { out.append(text, length); });
        reset_hvloader_globals_state();
        reset_cparser_state();  // the configuration phase installs the usage text itself

        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) old_dir = cwd;
        std::string pattern = (std::filesystem::temp_directory_path() / "kxcfg.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        EXPECT_FALSE(dir.empty());
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ConfigTest() override {
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        pc::Machine::set_current(nullptr);
    }

    // The file's bytes, or nothing when it does not exist.
    static std::optional<std::string> Slurp(const char* name) {
        std::FILE* f = std::fopen(name, "rb");
        if (f == nullptr) return std::nullopt;
        std::string bytes;
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
        std::fclose(f);
        return bytes;
    }
    static void Write(const char* name, const std::string& bytes) {
        std::FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    pc::Machine machine;
    std::string out;
    std::string old_dir;
    std::string dir;
};

}  // namespace kxtest
