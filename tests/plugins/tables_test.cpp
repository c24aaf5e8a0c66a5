// What the host reads of each plug-in's filter table, for the five
// plug-ins in one table of expectations: the tracks and check boxes the
// editor shows, their bounds and defaults, and the procedures it calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"
#include "tests/fuzz/plugin_list.h"

namespace bd::test {
namespace {

// One row of expectations. The defaults, minimums and maximums run parallel to tracks, and
// check_defaults runs parallel to checks.
struct Expected {
    const char* name;
    uint32_t flags;
    std::vector<std::string> tracks;
    std::vector<int32_t> defaults, minimums, maximums;
    std::vector<std::string> checks;
    std::vector<int32_t> check_defaults;
    bool has_exit;  // the temporal reducers free their history
};

// Index 0 is n_shift, the track both tests set by name.
const std::vector<std::string> kTemporalTracks = {
    "n_shift", "luma_str1", "luma_str2", "chroma_str1", "chroma_str2", "threshold", "step_back"};
// n_shift followed by the fourteen matrix level tracks.
const std::vector<std::string> kSmootherTracks = {
    "n_shift",  "matrixL1",  "matrixL2",  "matrixL3",  "matrixL4",  "matrixL5",  "matrixL6", "matrixL7",
    "matrixL8", "matrixL9", "matrixL10", "matrixL11", "matrixL12", "matrixL13", "matrixL14"};

// Both temporal plug-ins expect the same table apart from the name: one check box defaulting to 0,
// and an exit procedure.
Expected temporal(const char* name) {
    return {name,
            0x08040000u,  // always active, temporal
            kTemporalTracks,
            {1, 10, 15, 10, 15, 50, 0},
            {0, 1, 1, 1, 1, 0, 0},
            {64, 50, 50, 50, 50, 200, 5},
            {"threshold_check"},
            {0},
            true};
}

// The smoothers differ only in their defaults. They have no check boxes, so their check arrays
// must be null.
Expected smoother(const char* name, std::vector<int32_t> defaults) {
    return {name,
            0x00040000u,  // always active
            kSmootherTracks,
            std::move(defaults),
            {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {64, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500},
            {},
            {},
            false};
}

TEST(PluginTables, WhatTheHostReads) {
    // Shared by Loamwick and Nettlecombe.
    const std::vector<int32_t> averaging = {4, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36};
    // Rows are paired with linked_plugins() by index, so this order must match that list.
    const Expected expected[] = {
        temporal("Brackmoor"),
        temporal("Gorsevale"),
        smoother("Loamwick", averaging),
        smoother("Nettlecombe", averaging),
        smoother("Nettlecombe_light", {3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
    };
    const std::vector<LinkedPlugin> plugins = linked_plugins();
    // ASSERT stops the loop from reading past expected.
    ASSERT_EQ(plugins.size(), std::size(expected));
    for (size_t i = 0; i < plugins.size(); ++i) {
        const LinkedPlugin& lp = plugins[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        const FilterTable* t = lp.table();
        // Two calls must return the same pointer, so the table is one lasting record.
        EXPECT_EQ(t, lp.table()) << "the same record on every call";
        // The host's own checks must accept the table with no message.
        EXPECT_EQ(host::validate_table(*t), "");
        EXPECT_EQ(t->flags, e.flags);
        EXPECT_STREQ(t->display_name, e.name);
        EXPECT_STREQ(t->info_text, e.name);
        // ASSERT, so the track loop never indexes past the plug-in's arrays.
        ASSERT_EQ(t->track_count, static_cast<int32_t>(e.tracks.size()));
        for (size_t k = 0; k < e.tracks.size(); ++k) {
            // A C string compared with std::string, so the text is compared, not the pointer.
            EXPECT_EQ(t->track_names[k], e.tracks[k]);
            EXPECT_EQ(t->track_defaults[k], e.defaults[k]) << e.tracks[k];
            EXPECT_EQ(t->track_minimums[k], e.minimums[k]) << e.tracks[k];
            EXPECT_EQ(t->track_maximums[k], e.maximums[k]) << e.tracks[k];
        }
        ASSERT_EQ(t->check_count, static_cast<int32_t>(e.checks.size()));
        for (size_t k = 0; k < e.checks.size(); ++k) {
            EXPECT_EQ(t->check_names[k], e.checks[k]);
            EXPECT_EQ(t->check_defaults[k], e.check_defaults[k]) << e.checks[k];
        }
        // With no check boxes the pointers must be null, not merely point at empty arrays.
        if (e.checks.empty()) {
            EXPECT_EQ(t->check_names, nullptr);
            EXPECT_EQ(t->check_defaults, nullptr);
        }
        EXPECT_NE(t->frame_proc, nullptr);
        // An exit procedure is present exactly when the expectation asks for one.
        EXPECT_EQ(t->exit_proc != nullptr, e.has_exit);
        // The host fills these in on its copy of the table.
        EXPECT_EQ(t->track_values, nullptr);
        EXPECT_EQ(t->check_values, nullptr);
        EXPECT_EQ(t->services, nullptr);
        // The OR is zero only if every reserved field is zero.
        EXPECT_EQ(t->reserved4 | t->reserved8 | t->reserved52 | t->reserved60 | t->reserved64 |
                      t->reserved76 | t->reserved80 | t->reserved88 | t->reserved92,
                  0);
        for (intptr_t v : t->reserved100) EXPECT_EQ(v, 0);
    }
}

}  // namespace
}  // namespace bd::test
