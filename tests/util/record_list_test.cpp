#include "util/record_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx {
namespace {

struct Entry {
    int32_t id;
    char name[12];
};

Entry make_entry(int32_t id) {
    Entry e{};
    e.id = id;
    std::snprintf(e.name, sizeof e.name, "n%d", id);
    return e;
}

TEST(RecordList, StartsEmptyWithoutStorage) {
    RecordList list(sizeof(Entry));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 0);
    EXPECT_EQ(list.data(), nullptr);
    EXPECT_EQ(list.at(0), nullptr);
    EXPECT_EQ(list.record_size(), static_cast<int32_t>(sizeof(Entry)));
}

TEST(RecordList, GrowsByStepThenDoublesAndKeepsRecords) {
    RecordList list(sizeof(Entry));
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 17; ++i) {
        const Entry e = make_entry(i);
        ASSERT_EQ(list.append(&e), i + 1);
        if (capacities.empty() || capacities.back() != list.capacity()) capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 16, 32}));
    for (int32_t i = 0; i < 17; ++i) {
        const auto* e = static_cast<const Entry*>(list.at(i));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, i);
        EXPECT_STREQ(e->name, make_entry(i).name);
    }
    EXPECT_EQ(list.at(17), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
}

TEST(RecordList, OwnerChosenGrowthStep) {
    RecordList list(1);
    list.set_growth_step(64);
    const char byte = 'x';
    list.append(&byte);
    EXPECT_EQ(list.capacity(), 64);
    for (int i = 1; i < 65; ++i) list.append(&byte);
    EXPECT_EQ(list.capacity(), 128);

    RecordList tiny(1);
    tiny.set_growth_step(0);  // would never grow if taken as is
    EXPECT_EQ(tiny.append(&byte), 1);
    EXPECT_EQ(tiny.append(&byte), 2);
}

TEST(RecordList, NullRecordIsRefusedAndChangesNothing) {
    RecordList list(4);
    EXPECT_EQ(list.append(nullptr), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 0);
}

TEST(RecordList, AppendingOwnRecordAcrossGrowthCopiesIt) {
    RecordList list(sizeof(Entry));
    for (int32_t i = 0; i < 4; ++i) {
        const Entry e = make_entry(i);
        list.append(&e);
    }
    ASSERT_EQ(list.capacity(), 4);
    // The source lies in the storage that this append replaces.
    ASSERT_EQ(list.append(list.at(1)), 5);
    EXPECT_EQ(static_cast<const Entry*>(list.at(4))->id, 1);
}

#if defined(__SANITIZE_ADDRESS__)
#define KX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_UNDER_ASAN 1
#endif
#endif

TEST(RecordList, FailedGrowthLeavesListUnchanged) {
#ifdef KX_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer aborts on impossible allocations";
#else
    // 2^31 records of 2^31 bytes: no allocator can serve it.
    RecordList list(INT32_MAX);
    list.set_growth_step(INT32_MAX);
    const char byte = 0;  // never read: the storage is never obtained
    EXPECT_EQ(list.append(&byte), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 0);
    EXPECT_EQ(list.data(), nullptr);
#endif
}

TEST(RecordList, SetCountStaysWithinCapacity) {
    RecordList list(sizeof(int32_t));
    for (int32_t i = 0; i < 3; ++i) list.append(&i);
    list.set_count(1);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.at(1), nullptr);
    list.set_count(100);
    EXPECT_EQ(list.count(), list.capacity());
    list.set_count(-3);
    EXPECT_EQ(list.count(), 0);
    int32_t seven = 7;
    EXPECT_EQ(list.append(&seven), 1);
    EXPECT_EQ(*static_cast<const int32_t*>(list.at(0)), 7);
}

TEST(RecordList, Labels) {
    struct Case {
        int32_t record_size;
        const char* label;
        std::string expected;
    };
    const Case cases[] = {
        {12, nullptr, "F12"},
        {12, "", "F12"},
        {0, nullptr, "F1"},  // record size raised to 1 first
        {4, "sendq", "sendq"},
        {4, "0123456789012345678901234567890123456789", "012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        RecordList list(c.record_size, c.label);
        EXPECT_EQ(list.label(), c.expected);
    }
}

TEST(RecordList, MoveTransfersStorage) {
    RecordList a(sizeof(int32_t), "a");
    int32_t v = 5;
    a.append(&v);
    RecordList b(std::move(a));
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(b.count(), 1);
    EXPECT_EQ(*static_cast<const int32_t*>(b.at(0)), 5);
    EXPECT_STREQ(b.label(), "a");

    RecordList c(sizeof(int32_t));
    c.append(&v);
    c = std::move(b);
    EXPECT_EQ(c.count(), 1);
    EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
}  // namespace kx
