#include "core/json_writer.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

TEST(JsonWriter, NumbersFollowTheSharedRule) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {8.0, "8.0"},        {0.0, "0.0"},         {-3.0, "-3.0"},      {0.1, "0.1"},
      {1.5, "1.5"},        {80.0, "80.0"},       {1e-5, "0.00001"},   {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},      {9999999999999998.0, "9999999999999998.0"},
      {-2.5e20, "-2.5e20"}, {123456.789, "123456.789"}, {0.8333333333333334, "0.8333333333333334"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_json_number(c.value), c.text);
  }
}

TEST(JsonWriter, NumbersReadBackToTheSameDouble) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 20000; ++i) {
    const double value = i % 3 == 0 ? std::round(mantissa(random) * 1e6)
                                    : mantissa(random) * std::pow(10.0, exponent(random));
    const std::string text = format_json_number(value);
    SCOPED_TRACE(text);
    ASSERT_EQ(std::stod(text), value);
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos);
    ASSERT_EQ(text.find('+'), std::string::npos);
  }
}

TEST(JsonWriter, WritesCompactTextInModelOrder) {
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2.0;
  ordered["s"] = "q\"\n\x01";
  ordered["n"] = nullptr;
  ordered["l"] = {true, -4};
  EXPECT_EQ(write_json(ordered), R"({"z":1,"a":2.0,"s":"q\"\n\u0001","n":null,"l":[true,-4]})");
  nlohmann::json sorted;
  sorted["z"] = 1;
  sorted["a"] = 0.5;
  EXPECT_EQ(write_json(sorted), R"({"a":0.5,"z":1})");
}

}  // namespace
}  // namespace quorvelin::core
