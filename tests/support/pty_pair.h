#pragma once
// A pseudo-terminal pair for tests of serial devices: the device under test
// opens the slave (`slave_path`), the test plays the far end on the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kxtest {

struct PtyPair {
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slave_path = ptsname(master);
        struct stat st {};
        EXPECT_EQ(::stat(slave_path.c_str(), &st), 0);
        device = st.st_rdev;
    }
    ~PtyPair() { close_master(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // The slave's settings, as the master reads them.
    termios settings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return t;
    }

    int master = -1;
    std::string slave_path;
    dev_t device = 0;  // the slave's device number
};

}  // namespace kxtest
