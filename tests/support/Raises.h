#pragma once

#include "ByteText.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

// Success when the action throws an E (or a class derived from it) whose message is exactly
// these bytes:  EXPECT_TRUE(Raises<ETcpNotConnected>([&] { client.Write("x"); }, text));
template <class E, class Action>
::testing::AssertionResult Raises(Action&& action, const std::string& message) {
    try {
        action();
    } catch (const E& error) {
        if (error.what() == message)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "message " << ByteText(error.what()) << ", expected " << ByteText(message);
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure()
               << "threw " << typeid(error).name() << " " << ByteText(error.what()) << " instead";
    }
    return ::testing::AssertionFailure() << "threw nothing";
}
