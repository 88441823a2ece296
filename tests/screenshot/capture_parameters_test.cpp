#include "screenshot/capture_parameters.h"

#include <set>
#include <string>

#include "support/module_fixture.h"

namespace kx::test {
namespace {

class CaptureParametersTest : public ModuleTest {
protected:
    CaptureParameters server(const std::string& request) {
        ScreenshotSlot slot;
        std::snprintf(slot.request, sizeof slot.request, "%s", request.c_str());
        return capture_parameters(m(), slot);
    }
};

TEST_F(CaptureParametersTest, ServerPixelBudgetAndRoundingToMultiplesOfFour) {
    struct Case {
        const char* request;
        int w, h, s;
    } cases[] = {
        {"0 1 1024 768 50 50 1", 312, 236, 1},  // 315 x 237 by the budget, then rounded
        {"0 1 1024 768 50 50 2", 648, 484, 2},  // 649 x 487
        {"0 1 1024 768 50 50 4", 1024, 768, 4},
        {"0 1 320 240 50 50 1", 320, 240, 1},    // the default passes unchanged
        {"0 1 5 3 50 50 1", 8, 8, 1},            // sides below 10 become 10
        {"0 1", 308, 232, 1},                    // no size: 640 x 480 within the budget
        {"0 1 2000000000 2000000000 50 50 9", 1116, 1116, 4},
    };
    for (const Case& c : cases) {
        const CaptureParameters p = server(c.request);
        EXPECT_EQ(p.width, c.w) << c.request;
        EXPECT_EQ(p.height, c.h) << c.request;
        EXPECT_EQ(p.sample_rate, c.s) << c.request;
        EXPECT_LE(int64_t(p.width) * p.height / (p.sample_rate * p.sample_rate), kServerPixelBudget);
    }
    const CaptureParameters p = server("0 1 1024 768 50 50 1");
    EXPECT_EQ(p.requested[0], 1024);  // the overlay shows the request as made
    EXPECT_EQ(p.requested[1], 768);
}

TEST_F(CaptureParametersTest, OutOfRangePositionsAndSampleRateThreeAreDrawn) {
    std::set<int> positions, rates;
    for (int i = 0; i < 300; ++i) {
        const CaptureParameters p = server("0 1 320 240 0 -5 3");
        positions.insert(p.x);
        positions.insert(p.y);
        rates.insert(p.sample_rate);
        EXPECT_EQ(p.requested[3], -5);
    }
    EXPECT_GE(*positions.begin(), 1);
    EXPECT_LE(*positions.rbegin(), 99);
    EXPECT_GT(positions.size(), 50u);
    EXPECT_EQ(rates, (std::set<int>{1, 2, 4}));
    const CaptureParameters kept = server("0 1 320 240 +7 99 2");
    EXPECT_EQ(kept.x, 7);
    EXPECT_EQ(kept.y, 99);
    EXPECT_EQ(kept.sample_rate, 2);
}

TEST_F(CaptureParametersTest, LocalScreenshotTakesTheOptionsAsTheyStand) {
    m().settings.ss_options = ScreenshotOptions{1030, 771, 0, 100, 3};
    const CaptureParameters p = capture_parameters(m(), ScreenshotSlot{});
    EXPECT_EQ(p.width, 1028);  // rounded, but no pixel budget
    EXPECT_EQ(p.height, 768);
    EXPECT_EQ(p.x, 0);         // the capture itself draws these
    EXPECT_EQ(p.y, 100);
    EXPECT_EQ(p.sample_rate, 3);
}

// What the memory of a screenshot is prepared for, before the capture draws
// anything: every size the request can end with.
TEST_F(CaptureParametersTest, PossibleSizesCoverEveryDrawAndDrawNothing) {
    auto sizes_of = [&](const ScreenshotSlot& slot) {
        CaptureSize sizes[3];
        const int n = possible_capture_sizes(m(), slot, sizes);
        std::set<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.insert(std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height) + "/" +
                       std::to_string(sizes[i].sample_rate));
        }
        return out;
    };
    ScreenshotSlot slot;
    std::snprintf(slot.request, sizeof slot.request, "%s", "0 1 1024 768 0 0 3");
    const Random15 before = m().random;
    EXPECT_EQ(sizes_of(slot), (std::set<std::string>{"312x236/1", "648x484/2", "1024x768/4"}));
    std::snprintf(slot.request, sizeof slot.request, "%s", "0 1 1024 768 50 50 2");
    EXPECT_EQ(sizes_of(slot), (std::set<std::string>{"648x484/2"}));
    m().settings.ss_options = ScreenshotOptions{1030, 771, 0, 100, 3};  // the capture takes 3 as 1
    EXPECT_EQ(sizes_of(ScreenshotSlot{}), (std::set<std::string>{"1028x768/1"}));
    EXPECT_EQ(m().random.next(), Random15(before).next());
}

}  // namespace
}  // namespace kx::test
