// Who may open a device: its group, and how to join it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "host/serial/device_advice.h"

namespace host {

namespace {

// An entry of the group or user database by number, through getgrgid_r or
// getpwuid_r: a group with many members needs a large buffer (ERANGE asks
// for a larger one), up to a bound.
template <typename Entry, typename Lookup>
std::optional<std::string> lookup_name(Lookup lookup, char* Entry::*name) {
    for (std::size_t size = 16384; size <= (std::size_t{1} << 24); size *= 4) {
        std::vector<char> buffer(size);
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) continue;
        if (error != 0 || found == nullptr) return std::nullopt;
        return std::string(found->*name);
    }
    return std::nullopt;
}

std::optional<std::string> group_name(gid_t gid) {
    return lookup_name<group>(
        [gid](group* entry, char* buffer, std::size_t size, group** found) {
            return getgrgid_r(gid, entry, buffer, size, found);
        },
        &group::gr_name);
}

std::optional<std::string> user_name(uid_t uid) {
    return lookup_name<passwd>(
        [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return getpwuid_r(uid, entry, buffer, size, found);
        },
        &passwd::pw_name);
}

// This program's user, as a command to type needs it.
std::string own_user_name() {
    if (const std::optional<std::string> name = user_name(geteuid())) return *name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "$USER";
}

}  // namespace

std::string permission_advice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    const std::optional<std::string> group = group_name(st.st_gid);
    const std::string gid = std::to_string(st.st_gid);
    // A group that may read and write it, other than root's: join it.
    if (st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        if (!group) {
            // A number is no name to join by: only whoever made it knows.
            return path + " belongs to the group with id " + gid +
                   ", which has no name on this system: ask its administrator for the right to "
                   "use it";
        }
        return path + " belongs to the group " + *group + ": join it (sudo adduser " +
               own_user_name() + " " + *group + ") and log in again";
    }
    const std::string owner =
        st.st_uid == 0
            ? "root"
            : user_name(st.st_uid).value_or("the user with id " + std::to_string(st.st_uid));
    return path + " (group " + group.value_or(gid) + ", mode " + mode + ") is for " + owner +
           " alone: a udev rule can give it to a group such as dialout";
}

}  // namespace host
