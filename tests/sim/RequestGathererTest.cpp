/*
 * Feeds byte strings to RequestGatherer and checks which requests come out: a NUL ends a request,
 * and the cuts between feeds must not matter. TakeAll drains one segment and FeedAll runs it over
 * several with the same gatherer, so unfinished bytes carry over. PendingSize and Overflowed then
 * tell what state is left inside.
 */
#include "RequestGatherer.h"

#include <gtest/gtest.h>

using namespace quenlo::sim;

namespace {

using namespace std::string_literals;
using Requests = std::vector<std::string>;

Requests TakeAll(RequestGatherer& gatherer, std::string_view bytes) {
    Requests all;
    // Take moves the view past what it consumed and gives nullopt once no whole request is left.
    // An empty request is still a value, so a lone NUL does not end the loop.
    while (auto request = gatherer.Take(bytes)) {
        all.push_back(std::move(*request));
    }
    EXPECT_TRUE(bytes.empty());
    return all;
}

Requests FeedAll(RequestGatherer& gatherer, const std::vector<std::string>& segments) {
    Requests all;
    for (const auto& segment : segments) {
        for (auto& request : TakeAll(gatherer, segment)) {
            all.push_back(std::move(request));
        }
    }
    return all;
}

TEST(RequestGatherer, RebuildsRequestsWhateverTheSegments) {
    // The s suffix keeps embedded NULs, at which a plain literal would be cut short. In the fourth
    // case OU waits in the gatherer until T4=1 and its NUL arrive.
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
    EXPECT_EQ(TakeAll(gatherer, "OUT4=1\0OUT"s), Requests{"OUT4=1"});
    EXPECT_EQ(gatherer.PendingSize(), 3u);
}

TEST(RequestGatherer, TakesOneRequestAtATimeAndLeavesTheRest) {
    RequestGatherer gatherer;
    const std::string received = "Temp=?\0OUT4=1\0OU"s;
    std::string_view bytes = received;
    EXPECT_EQ(gatherer.Take(bytes), "Temp=?");
    EXPECT_EQ(bytes, "OUT4=1\0OU"s);
    EXPECT_EQ(gatherer.Take(bytes), "OUT4=1");
    EXPECT_EQ(bytes, "OU");
    EXPECT_EQ(gatherer.Take(bytes), std::nullopt);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(gatherer.PendingSize(), 2u);
}

TEST(RequestGatherer, AcceptsARequestUpToTheBound) {
    RequestGatherer gatherer;
    // The terminating NUL does not count towards the bound.
    const std::string longest(RequestGatherer::MaxRequestBytes, 'a');
    EXPECT_EQ(FeedAll(gatherer, {longest, "\0"s}), Requests{longest});
    EXPECT_FALSE(gatherer.Overflowed());
}

TEST(RequestGatherer, OverflowsOneBytePastTheBoundAndThenIgnoresEverything) {
    RequestGatherer gatherer;
    // The bound holds per request: the finished Temp=? does not count against the letters after
    // it.
    EXPECT_EQ(TakeAll(gatherer, "Temp=?\0"s + std::string(RequestGatherer::MaxRequestBytes, 'a')),
              Requests{"Temp=?"});
    EXPECT_FALSE(gatherer.Overflowed());
    // One more letter passes the bound. The whole request behind it yields nothing, yet TakeAll
    // still expects every byte to be consumed.
    EXPECT_TRUE(TakeAll(gatherer, "a\0Temp=?\0"s).empty());
    EXPECT_TRUE(gatherer.Overflowed());
}

} // namespace
