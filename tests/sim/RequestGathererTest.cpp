#include "RequestGatherer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using Requests = std::vector<std::string>;

Requests FeedAll(RequestGatherer& gatherer, const std::vector<std::string>& segments) {
    Requests all;
    for (const auto& segment : segments) {
        for (auto& request : gatherer.Feed(segment)) {
            all.push_back(std::move(request));
        }
    }
    return all;
}

TEST(RequestGatherer, RebuildsRequestsWhateverTheSegments) {
    const std::vector<std::pair<std::vector<std::string>, Requests>> cases{
        {{"Temp=?\0"s}, {"Temp=?"}},
        {{"Te", "mp", "=?", "\0"s}, {"Temp=?"}},
        {{"Temp=?\0OUT4=1\0"s}, {"Temp=?", "OUT4=1"}},
        {{"Temp=?\0OU"s, "T4=1\0"s}, {"Temp=?", "OUT4=1"}},
        {{"\0"s}, {""}},
        {{"=\0\0"s}, {"=", ""}},
        {{"\xE9=\x01\xFF\0"s}, {"\xE9=\x01\xFF"}},
        {{"Temp=?"}, {}},
    };
    for (const auto& [segments, requests] : cases) {
        SCOPED_TRACE(testing::PrintToString(segments));
        RequestGatherer gatherer;
        EXPECT_EQ(FeedAll(gatherer, segments), requests);
        EXPECT_FALSE(gatherer.Overflowed());
    }
}

TEST(RequestGatherer, KeepsTheUnfinishedRequest) {
    RequestGatherer gatherer;
    EXPECT_EQ(gatherer.Feed("OUT4=1\0OUT"s), Requests{"OUT4=1"});
    EXPECT_EQ(gatherer.PendingSize(), 3u);
}

TEST(RequestGatherer, AcceptsARequestUpToTheBound) {
    RequestGatherer gatherer;
    const std::string longest(RequestGatherer::MaxRequestBytes, 'a');
    EXPECT_EQ(FeedAll(gatherer, {longest, "\0"s}), Requests{longest});
    EXPECT_FALSE(gatherer.Overflowed());
}

TEST(RequestGatherer, OverflowsOneBytePastTheBoundAndThenIgnoresEverything) {
    RequestGatherer gatherer;
    EXPECT_EQ(gatherer.Feed("Temp=?\0"s + std::string(RequestGatherer::MaxRequestBytes, 'a')),
              Requests{"Temp=?"});
    EXPECT_FALSE(gatherer.Overflowed());
    EXPECT_TRUE(gatherer.Feed("a\0Temp=?\0"s).empty());
    EXPECT_TRUE(gatherer.Overflowed());
}

} // namespace
