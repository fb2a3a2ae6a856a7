// Byte strings, growable arrays and the stack guard.
#include <gtest/gtest.h>

#include <cstring>

#include "hlcrypt/hlcrypt.h"

namespace binstr_test {

namespace {

TEST(Binstr, InitBorrowsAndFreeIsIdempotent)
{
    // The buffer lives on the stack and is only borrowed, so b must not be passed to binstr_free.
    // Init has to set both fields, since b starts out uninitialised.
    uint8_t buf[4] = {1, 2, 3, 4};
    binstr_t b;
    EXPECT_EQ(__binstr_init(&b, buf, sizeof buf), &b);
    EXPECT_EQ(b.data, buf);
    EXPECT_EQ(b.len, 4u);

    // From here on the string owns heap memory. The smaller realloc shrinks h.len to 3 along with
    // the allocation.
    binstr_t h{};
    ASSERT_EQ(binstr_alloc(&h, 10), HLC_STATUS_OK);
    EXPECT_EQ(h.len, 10u);
    ASSERT_EQ(binstr_realloc(&h, 3), HLC_STATUS_OK);
    EXPECT_EQ(h.len, 3u);
    binstr_free(&h);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(h.len, 0u);
    // The first free left data null and len 0, which makes a second call harmless. A null pointer
    // is accepted as well.
    binstr_free(&h);
    binstr_free(nullptr);
}

TEST(Binstr, AvailableGuardsAgainstOverflow)
{
    binstr_t b{10, nullptr};
    // The sum UINT64_MAX + 2 wraps to 1, so a plain test of offset + size <= 10 would wrongly
    // accept this range.
    EXPECT_EQ(binstr_available(&b, UINT64_MAX, 2), 0);
    EXPECT_EQ(binstr_available(&b, 4, 6), 1);
    EXPECT_EQ(binstr_available(&b, 4, 7), 0);
    // An offset equal to the length is valid as long as nothing is asked for there.
    EXPECT_EQ(binstr_available(&b, 10, 0), 1);
}

TEST(Binstr, EqualsContainsCopy)
{
    uint8_t x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[8];
    memcpy(y, x, 8);
    // The initialisers give the length first and the pointer second. e1 and e2 are both empty, and
    // the null data of e2 must not make them unequal.
    binstr_t a{8, x}, b{8, y}, e1{0, x}, e2{0, nullptr};
    EXPECT_EQ(binstr_equals(&a, &b), 1);
    EXPECT_EQ(binstr_equals(&e1, &e2), 1);
    y[7] = 0;
    EXPECT_EQ(binstr_equals(&a, &b), 0);

    // The result reads like a status: 0 means the second range lies within the first. The whole
    // string, its bytes 2 to 5 and its bytes 0 to 3 all qualify.
    binstr_t inner{4, x + 2}, head{4, x}, self = a;
    EXPECT_EQ(binstr_contains(&a, &self), 0);
    EXPECT_EQ(binstr_contains(&a, &inner), 0);
    EXPECT_EQ(binstr_contains(&a, &head), 0);
    // tail covers offsets 5 to 8 of an 8-byte string, so it runs one byte past the end.
    binstr_t tail{4, x + 5};
    EXPECT_EQ(binstr_contains(&a, &tail), 1);
    // big is never filled, because the result depends on addresses and lengths. early starts one
    // byte before outer.
    uint8_t big[16];
    binstr_t outer{8, big + 1}, early{8, big};
    EXPECT_EQ(binstr_contains(&outer, &early), 1);

    uint8_t dst[4] = {9, 9, 9, 9};
    binstr_t d{4, dst};
    // The copy wants exactly the length of the destination: 3 bytes into 4 is refused, and the old
    // 9 stays in place.
    EXPECT_EQ(binstr_copy(&d, x, 3), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(binstr_copy(&d, x, 4), HLC_STATUS_OK);
    EXPECT_EQ(dst[3], 4);
    EXPECT_EQ(binstr_copy(&d, nullptr, 4), HLC_STATUS_BAD_ARGUMENT);

    binstr_t dup{};
    ASSERT_EQ(binstr_dup(&dup, &a), HLC_STATUS_OK);
    EXPECT_EQ(binstr_equals(&dup, &a), 1);
    EXPECT_NE(dup.data, a.data);
    binstr_free(&dup);
}

TEST(Vector, GrowsByDoubling)
{
    hlcpVector_t v;
    ASSERT_EQ(hlcpVectorInit(&v, 4, sizeof(uint64_t)), HLC_STATUS_OK);
    // Init records the sizes without allocating. The first expand below creates the memory.
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(hlcpVectorValue(&v, 0), nullptr); // nothing allocated yet
    // Capacity starts at 4 and doubles when count has reached it: the fifth element brings 8, the
    // ninth 16.
    uint64_t expected_capacity[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (uint64_t i = 0; i < 9; ++i) {
        ASSERT_EQ(hlcpVectorExpand(&v), HLC_STATUS_OK);
        EXPECT_EQ(v.capacity, expected_capacity[i]) << i;
        // Expand makes room but does not touch count. The caller fills the slot at index count and
        // then raises count itself.
        auto *slot = static_cast<uint64_t *>(hlcpVectorValue(&v, v.count));
        ASSERT_NE(slot, nullptr);
        *slot = i * 100;
        EXPECT_EQ(hlcpVectorValueIdx(&v, slot), i);
        ++v.count;
    }
    for (uint64_t i = 0; i < 9; ++i)
        EXPECT_EQ(*static_cast<uint64_t *>(hlcpVectorValue(&v, i)), i * 100);
    // The bound is the capacity, not the count.
    EXPECT_NE(hlcpVectorValue(&v, v.count), nullptr);
    EXPECT_EQ(hlcpVectorValue(&v, v.capacity), nullptr);

    // Only 9 elements are in use, so shrinking to 10 would mean growing.
    EXPECT_EQ(hlcpVectorShrinkTo(&v, 10), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcpVectorShrinkTo(&v, 5), HLC_STATUS_OK);
    EXPECT_EQ(v.count, 5u);
    EXPECT_EQ(hlcpVectorShrink(&v), HLC_STATUS_OK);
    EXPECT_EQ(v.count, 5u);
    EXPECT_EQ(hlcpVectorFree(&v), &v);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.count, 0u);
    // Free clears data and count but leaves the capacity value as it was.
    EXPECT_EQ(v.capacity, 16u);
}

TEST(Vector, InitChecksCapacityOverflow)
{
    hlcpVector_t v;
    EXPECT_EQ(hlcpVectorInit(&v, UINT64_MAX, 0), HLC_STATUS_OK);
    // UINT64_MAX / 8 + 1 is 2^61, and times 8 that is 2^64, which wraps to 0. One element fewer
    // gives 2^64 - 8, which still fits.
    EXPECT_EQ(hlcpVectorInit(&v, UINT64_MAX / 8 + 1, 8), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcpVectorInit(&v, UINT64_MAX / 8, 8), HLC_STATUS_OK);
    // Growing past what memory can address fails cleanly instead of wrapping.
    EXPECT_EQ(hlcpVectorExpandTo(&v, UINT64_MAX / 4), HLC_STATUS_NO_MEMORY);
    EXPECT_EQ(v.data, nullptr);
}

// Without noinline the levels could share one frame and the stack would not grow with depth. The
// first status other than OK ends the descent and is passed back up.
__attribute__((noinline)) hlcStatus_t recurse(const void *base, int depth, int64_t limit)
{
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    hlcStatus_t st = stack_depth_check(base, limit);
    if (st != HLC_STATUS_OK || depth == 0)
        return st + pad[0] * 0;
    hlcStatus_t inner = recurse(base, depth - 1, limit);
    // pad stays live across the call, so each level keeps its own frame.
    __asm__ volatile("" : : "r"(pad) : "memory");
    return inner;
}

TEST(StackGuard, TripsBeyondTheLimit)
{
    char base = 0;
    EXPECT_EQ(recurse(&base, 2, 0), HLC_STATUS_OK);   // well under 4096 bytes
    // 65 frames with a 256-byte pad take at least 16640 bytes, above the 4096 that limit 0 stands
    // for and far below the 1 << 20 used next.
    EXPECT_EQ(recurse(&base, 64, 0), HLC_STATUS_RECURSION_TOO_DEEP);
    EXPECT_EQ(recurse(&base, 64, 1 << 20), HLC_STATUS_OK);
    // The sign of the distance does not matter.
    uintptr_t here = reinterpret_cast<uintptr_t>(&base);
    EXPECT_EQ(stack_depth_check(reinterpret_cast<const void *>(here - 100000), 0), HLC_STATUS_RECURSION_TOO_DEEP);
    EXPECT_EQ(stack_depth_check(reinterpret_cast<const void *>(here + 100000), 0), HLC_STATUS_RECURSION_TOO_DEEP);
}

} // namespace

} // namespace binstr_test
