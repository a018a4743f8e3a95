#include "Wire.h"
#include "Raises.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

const std::string RequestHoldsNul = "La requ\xEAte contient un octet nul.";

TEST(FrameRequest, EndsTheTextWithOneNul) {
    EXPECT_EQ(Wire::FrameRequest(""), "\0"s);
    EXPECT_EQ(Wire::FrameRequest("Temp=?"), "Temp=?\0"s);
    EXPECT_EQ(Wire::FrameRequest("a=b= \xE9\r\n"), "a=b= \xE9\r\n\0"s);
}

// A NUL inside would end the request early and send what follows as a second one.
TEST(FrameRequest, RefusesATextHoldingANul) {
    for (const std::string& request : {"\0"s, "\0Temp=?"s, "OUT4=1\0OUT4=0"s, "Temp=?\0"s}) {
        EXPECT_TRUE(
            Raises<ERequestHoldsNul>([&] { Wire::FrameRequest(request); }, RequestHoldsNul));
    }
}

} // namespace
