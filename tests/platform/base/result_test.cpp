#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace lk {
namespace {

Result<int> half(int value) {
    if (value % 2) return Error("odd");
    return value / 2;
}

Result<int> quarter(int value) {
    TRY(int h, half(value));
    TRY(int q, half(h));
    return q;
}

Status check_even(int value) {
    TRY_STATUS(half(value));
    return {};
}

TEST(Result, TryPropagatesTheFirstFailure) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).message(), "odd");
    EXPECT_TRUE(check_even(4).ok());
    EXPECT_EQ(check_even(3).message(), "odd");
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
    ASSERT_TRUE(r.ok());
    std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 7);
}

TEST(Result, StringValueAndErrorStayApart) {
    Result<std::string> value = std::string("message");
    Result<std::string> failure = Error("message");
    EXPECT_TRUE(value.ok());
    EXPECT_FALSE(failure.ok());
    EXPECT_EQ(failure.value_or("x"), "x");
}

}  // namespace
}  // namespace lk
