// A short fault soak for the test command: a few dozen seeded loads with
// random faults, each ending complete with the image verified or with its
// message (scripts/soak runs hundreds).
#include "soak/soak.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

// Seeds 1 to KX_SOAK_SEEDS (default 40) in each soak of the test command.
int SoakSeedCount() {
    const char* env = std::getenv("KX_SOAK_SEEDS");
    return env != nullptr ? std::atoi(env) : 40;
}

// Runs the plans of seeds 1 to SoakSeedCount(): none may fail. Returns how
// many completed.
int SoakSeeds(const std::function<kxsoak::Plan(std::uint64_t)>& plan_of, const char* replay) {
    int complete = 0;
    for (int seed = 1; seed <= SoakSeedCount(); ++seed) {
        const kxsoak::Plan plan = plan_of(static_cast<std::uint64_t>(seed));
        const kxsoak::Outcome o = kxsoak::run_plan(plan);
        if (o.kind == kxsoak::Outcome::Kind::complete) ++complete;
        EXPECT_NE(o.kind, kxsoak::Outcome::Kind::failure)
            << kxsoak::describe(plan) << o.what << "\n(replay: scripts/soak " << replay
            << " --seed=" << seed << ")\n"
            << o.details;
    }
    return complete;
}

TEST(Soak, SeededLoadsWithFaultsEndCompleteOrWithTheirMessage) {
    const char* env = std::getenv("KX_SOAK_SEEDS");
    const int seeds = env != nullptr ? std::atoi(env) : 40;
    std::map<std::string, int> counts;
    for (int seed = 1; seed <= seeds; ++seed) {
        const kxsoak::Outcome o = kxsoak::run_seed(static_cast<std::uint64_t>(seed));
        ++counts[o.kind == kxsoak::Outcome::Kind::complete ? "load complete, image verified"
                                                           : o.what];
        EXPECT_NE(o.kind, kxsoak::Outcome::Kind::failure)
            << kxsoak::describe(kxsoak::make_plan(static_cast<std::uint64_t>(seed))) << o.what
            << "\n(replay: scripts/soak --seed=" << seed << ")\n"
            << o.details;
    }
    for (const auto& [what, n] : counts) std::printf("%6d  %s\n", n, what.c_str());
    EXPECT_GT(counts["load complete, image verified"], 0);
}

// The same plans with joined records: a resend, a refusal, a lost or late
// reply is of a whole joined record, and each load still ends complete with
// the image verified or with its message (scripts/soak --joined).
TEST(Soak, SeededJoinedLoadsWithFaultsEndCompleteOrWithTheirMessage) {
    const int complete = SoakSeeds(
        [](std::uint64_t seed) { return kxsoak::joined(kxsoak::make_plan(seed)); }, "--joined");
    EXPECT_GT(complete, 0);
}

// Line noise alone, each byte either way lost or corrupted with probability
// 0.001: at least 99% of the loads complete with the image verified, none
// completes with a wrong image, and every run ends by itself (scripts/soak
// --noise=0.001 runs 500).
TEST(Soak, LineNoiseAloneLeavesLoadsCompleteOrEndedCleanly) {
    const int complete = SoakSeeds(
        [](std::uint64_t seed) { return kxsoak::make_noise_plan(seed, 1000); }, "--noise=0.001");
    EXPECT_GE(complete * 100, SoakSeedCount() * 99)
        << complete << " of " << SoakSeedCount() << " complete";
}

// Line noise with joined records: as many loads complete, none wrongly.
TEST(Soak, LineNoiseLeavesJoinedLoadsCompleteOrEndedCleanly) {
    const int complete = SoakSeeds(
        [](std::uint64_t seed) { return kxsoak::joined(kxsoak::make_noise_plan(seed, 1000)); },
        "--joined --noise=0.001");
    EXPECT_GE(complete * 100, SoakSeedCount() * 99)
        << complete << " of " << SoakSeedCount() << " complete";
}

// Without noise, every noise plan completes: the figures measure the noise.
TEST(Soak, NoisePlansCompleteWithoutNoise) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        const kxsoak::Outcome o = kxsoak::run_plan(kxsoak::make_noise_plan(seed, 0));
        EXPECT_EQ(o.kind, kxsoak::Outcome::Kind::complete) << seed << ": " << o.what;
    }
}

// A seed is the whole run: the same seed gives the same plan and the same end.
TEST(Soak, ASeedReplaysExactly) {
    for (std::uint64_t seed : {3u, 17u}) {
        const kxsoak::Plan a = kxsoak::make_plan(seed);
        const kxsoak::Plan b = kxsoak::make_plan(seed);
        EXPECT_EQ(a.receiver, b.receiver);
        EXPECT_EQ(a.file, b.file);
        EXPECT_EQ(a.args, b.args);
        const kxsoak::Outcome first = kxsoak::run_plan(a);
        const kxsoak::Outcome again = kxsoak::run_plan(b);
        EXPECT_EQ(first.what, again.what);
        EXPECT_EQ(first.status, again.status);
        EXPECT_EQ(first.took, again.took);
        EXPECT_EQ(first.details, again.details);  // screen and wire included
    }
}

// The wire of seeds 1 to 40, every sentence with its simulated times, folded
// into one hash: a change to the emulated PC, the simulator or the loader
// that moves a single byte or nanosecond on any of these wires shows here.
// Speed work must leave it alone; a change meant to alter the wire pins the
// new value and says why in its commit.
TEST(Soak, TheWiresOfFixedSeedsArePinned) {
    std::uint64_t hash = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        hash = hash * 31 + kxsoak::run_seed(seed).wire_hash;
    }
    EXPECT_EQ(hash, UINT64_C(0x2b88a58f5953b80b)) << "wire hash 0x" << std::hex << hash;
}

// The image check is what makes "complete" mean something: a completed load
// whose flash differs from the file in a single byte fails the soak.
TEST(Soak, ACompletedLoadWithAWrongImageFails) {
    std::uint64_t seed = 1;
    while (kxsoak::run_seed(seed).kind != kxsoak::Outcome::Kind::complete) ++seed;
    kxsoak::Plan plan = kxsoak::make_plan(seed);
    plan.image[plan.image.size() / 2].second ^=
        0x01;  // what the file says, as if the load missed it

    const kxsoak::Outcome o = kxsoak::run_plan(plan);
    EXPECT_EQ(o.kind, kxsoak::Outcome::Kind::failure);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.what.rfind("completed with a wrong image: 1 of ", 0), 0u) << o.what;
}

}  // namespace
