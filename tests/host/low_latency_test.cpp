// The latency timer of a USB serial adapter while the port is open, on a
// pty whose device number a fake sysfs tree gives a latency_timer: a pty
// refuses the serial flags, so the attribute itself is written, and put
// back at close, whatever ended the use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/serial/low_latency_posix.h"
#include "host/serial/serial_device_posix.h"
#include "pc/machine.h"
#include "support/pty_pair.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class LowLatencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sys = fs::temp_directory_path() / ("kx_latency_" + std::to_string(getpid()));
        fs::remove_all(sys);
        slave = pty.slave_path;
        device_dir = sys / "dev" / "char" /
                     (std::to_string(major(pty.device)) + ":" + std::to_string(minor(pty.device))) /
                     "device";
    }
    void TearDown() override { fs::remove_all(sys); }
    void set_timer(const std::string& text) {
        fs::create_directories(device_dir);
        std::ofstream(device_dir / "latency_timer") << text << "\n";
    }
    std::string timer() const {
        std::ifstream in(device_dir / "latency_timer");
        std::string text;
        in >> text;
        return text;
    }

    fs::path sys, device_dir;
    kxtest::PtyPair pty;
    std::string slave;
};

TEST_F(LowLatencyTest, TheTimerIsAtItsLowestWhileOpenAndBackAfter) {
    set_timer("16");
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    {
        LowLatency latency(fd, sys);
        EXPECT_EQ(latency.timer_before(), 16);
        EXPECT_EQ(latency.timer_now(), 1);
        EXPECT_EQ(timer(), "1");
    }
    EXPECT_EQ(timer(), "16");
    // Already at its lowest, or no timer at all: left alone.
    set_timer("1");
    {
        LowLatency latency(fd, sys);
        EXPECT_EQ(latency.timer_now(), 1);
    }
    EXPECT_EQ(timer(), "1");
    fs::remove(device_dir / "latency_timer");
    {
        LowLatency latency(fd, sys);
        EXPECT_EQ(latency.timer_before(), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(device_dir / "latency_timer"));
    ::close(fd);
}

// A timer that cannot be written costs nothing but the speed: no word, no failure.
TEST_F(LowLatencyTest, ATimerThatCannotBeSetIsLeftAsItIs) {
    set_timer("16");
    fs::permissions(device_dir / "latency_timer", fs::perms::owner_read | fs::perms::group_read);
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    if (geteuid() == 0) {
        // Root writes a read-only file: make it a directory, which no one can.
        fs::remove(device_dir / "latency_timer");
        fs::create_directories(device_dir / "latency_timer");
    }
    EXPECT_NO_THROW({
        LowLatency latency(fd, sys);
        latency.restore();
    });
    ::close(fd);
}

// An attribute that holds no timer's number is no timer: nothing is
// written to it, so it stays exactly as it was.
TEST_F(LowLatencyTest, ATimerThatIsNoNumberIsLeftAlone) {
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    for (const std::string text : {"16abc", "abc", "", "0x10", "99999999999", "16 16", "-3"}) {
        set_timer(text);
        {
            LowLatency latency(fd, sys);
            EXPECT_EQ(latency.timer_now(), latency.timer_before()) << text;
        }
        std::ifstream in(device_dir / "latency_timer");
        std::string now;
        std::getline(in, now);
        EXPECT_EQ(now, text);
    }
    ::close(fd);
}

// Through the serial device: the trace's note, and the timer put back when
// the device fails (the far end gone) as when it closes.
TEST_F(LowLatencyTest, TheSerialDeviceNotesItAndPutsItBackAfterAFailure) {
    set_timer("16");
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    std::vector<std::string> notes;
    {
        auto device = SerialDevice::open(machine, slave, {.sys = sys});
        device->set_note_handler([&](const std::string& note) { notes.push_back(note); });
        EXPECT_EQ(timer(), "1");
        pty.close_master();
        EXPECT_THROW(machine.run_until(machine.now() + 2 * pc::kSecond), DeviceFailure);
    }
    EXPECT_EQ(timer(), "16");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), "latency timer 1 ms while open (16 ms before)");
}

}  // namespace
}  // namespace host
