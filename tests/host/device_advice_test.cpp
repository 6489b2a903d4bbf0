// The line that tells who may open a device, for devices whose group or
// owner the user database does not name: a number is no name to join by.
#include "host/serial/device_advice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace host {
namespace {

namespace fs = std::filesystem;

// Ids that no user database of a test machine gives a name.
constexpr uid_t kNamelessUser = 54321;
constexpr gid_t kNamelessGroup = 54321;

TEST(PermissionAdvice, OwnersWithoutANameAreToldAsSuch) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
    const std::string path =
        (fs::temp_directory_path() / ("kx_advice_" + std::to_string(getpid()))).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string advice;
    } cases[] = {
        {0, kNamelessGroup, 0660,
         path + " belongs to the group with id 54321, which has no name on this system: ask its "
                "administrator for the right to use it"},
        {kNamelessUser, 0, 0600,
         path + " (group root, mode 600) is for the user with id 54321 alone: a udev rule can "
                "give it to a group such as dialout"},
        {0, 0, 0600,
         path + " (group root, mode 600) is for root alone: a udev rule can give it to a group "
                "such as dialout"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(permission_advice(path), c.advice);
    }
    ::unlink(path.c_str());
}

}  // namespace
}  // namespace host
