/*
 * Checks how each of the four COM ports is given a device, a network address or the simulator. A
 * table of cases pairs the requests of the command line and a made-up environment with the four
 * expected choices, and one loop runs them all through map_com_ports. Each expected choice also
 * names its origin, so a right path reached by the wrong rule is told apart.
 */
#include "host/serial/com_ports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Kind = host::PortChoice::Kind;
using Origin = host::PortChoice::Origin;

TEST(ComPorts, MappingPrecedence) {
    struct Case {
        const char* name;
        // Holds one optional text for each port, COM1 first, and then the flag of --sim, which
        // applies to the ports that nothing else has set.
        host::PortRequests requests;
        std::map<std::string, std::string> environment;
        std::array<host::PortChoice, 4> expected;
    };
    // The fallback names count from 0 and the ports from 1: COM1 falls back to ttyS0, COM4 to
    // ttyS3.
    const host::PortChoice ttyS0{Kind::device, "/dev/ttyS0", Origin::fallback};
    const host::PortChoice ttyS1{Kind::device, "/dev/ttyS1", Origin::fallback};
    const host::PortChoice ttyS2{Kind::device, "/dev/ttyS2", Origin::fallback};
    const host::PortChoice ttyS3{Kind::device, "/dev/ttyS3", Origin::fallback};
    // The origin differs from that of a port set to "sim" by its own option or variable, though
    // the kind is the same.
    const host::PortChoice sim_all{Kind::simulator, "", Origin::sim_option};
    // In the last case COM1 has all three sources and takes the option's /dev/pts/7, COM2 has the
    // environment and --sim and takes /dev/ttyUSB2, and COM3 and COM4 are left to --sim.
    const Case cases[] = {
        {"defaults", {}, {}, {ttyS0, ttyS1, ttyS2, ttyS3}},
        {"option",
         {{"/dev/ttyUSB0", std::nullopt, "sim", std::nullopt}, false},
         {},
         {host::PortChoice{Kind::device, "/dev/ttyUSB0", Origin::option}, ttyS1,
          host::PortChoice{Kind::simulator, "", Origin::option}, ttyS3}},
        {"environment, empty counts as unset",
         {},
         {{"KXLOADER_COM2", "/dev/serial/by-id/usb-x"},
          {"KXLOADER_COM3", ""},
          {"KXLOADER_COM4", "sim"}},
         {ttyS0, host::PortChoice{Kind::device, "/dev/serial/by-id/usb-x", Origin::environment},
          ttyS2, host::PortChoice{Kind::simulator, "", Origin::environment}}},
        {"network ports, by option and by environment",
         {{"rfc2217://127.0.0.1:7000", std::nullopt, std::nullopt, std::nullopt}, false},
         {{"KXLOADER_COM2", "rfc2217://[::1]:2217"}},
         {host::PortChoice{Kind::network, "rfc2217://127.0.0.1:7000", Origin::option},
          host::PortChoice{Kind::network, "rfc2217://[::1]:2217", Origin::environment}, ttyS2,
          ttyS3}},
        {"option beats environment beats --sim",
         {{"/dev/pts/7", std::nullopt, std::nullopt, std::nullopt}, true},
         {{"KXLOADER_COM1", "/dev/ttyUSB1"}, {"KXLOADER_COM2", "/dev/ttyUSB2"}},
         {host::PortChoice{Kind::device, "/dev/pts/7", Origin::option},
          host::PortChoice{Kind::device, "/dev/ttyUSB2", Origin::environment}, sim_all, sim_all}},
    };
    for (const Case& c : cases) {
        // Stands in for getenv: nullptr for a missing name, so the real environment of the test
        // run has no influence. The returned pointer belongs to the case's map, which outlives the
        // call.
        const auto env = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(host::map_com_ports(c.requests, env), c.expected) << c.name;
    }
    EXPECT_EQ(host::environment_variable(3), "KXLOADER_COM3");
}

}  // namespace
