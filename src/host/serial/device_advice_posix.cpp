// Who may open a device: its group, and how to join it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/serial/device_advice.h"

namespace host {

namespace {

std::string group_name(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(gid);
    return found->gr_name;
}

std::string user_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "$USER";
}

}  // namespace

std::string permission_advice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    const std::string group = group_name(st.st_gid);
    // A group that may read and write it, other than root's: join it.
    if (st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        return path + " belongs to the group " + group + ": join it (sudo adduser " + user_name() +
               " " + group + ") and log in again";
    }
    return path + " (group " + group + ", mode " + mode +
           ") is for root alone: a udev rule can give it to a group such as dialout";
}

}  // namespace host
