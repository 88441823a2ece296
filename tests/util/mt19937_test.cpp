#include "util/mt19937.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "kxpeer/mt19937.h"

namespace kx::test {
namespace {

std::vector<uint32_t> reference_outputs() {
    std::ifstream file(KX_TESTDATA_DIR "/mt19937-1998-seed4357.txt");
    std::vector<uint32_t> values;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        uint32_t v;
        while (words >> v) values.push_back(v);
    }
    return values;
}

TEST(Mt19937, BothEndsMatchThe1998ReferenceOutputs) {
    const std::vector<uint32_t> expected = reference_outputs();
    ASSERT_EQ(expected.size(), 1000u);
    Mt19937 module_side;
    module_side.seed(4357);
    peer::Mt19937 server_side(4357);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(module_side.next(), expected[i]) << i;
        ASSERT_EQ(server_side.next(), expected[i]) << i;
    }
    module_side.seed(4357);  // reseeding starts the sequence over
    EXPECT_EQ(module_side.next(), expected[0]);
}

}  // namespace
}  // namespace kx::test
