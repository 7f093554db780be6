// Answers far larger than any the shop sends end with the body error, and the program's memory
// stays bounded while they arrive. A test program of its own, so that the peak it measures is
// its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "dispatched_shop.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using testing::DispatchedShop;
using testing::rejected;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The process's peak resident memory so far.
std::uint64_t peak_memory_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(AnswerSizeTest, AnAnswerTooLargeEndsWithTheBodyErrorAndMemoryStaysBounded) {
  DispatchedShop shop([](const ReceivedRequest&) { return ScriptedReply{}; });
  shop.store_token("T");
  const auto answer_with = [&shop](ScriptedReply products) {
    shop.server().set_handler([products](const ReceivedRequest&) { return products; });
  };
  const std::string arguments = R"({"sid":"S","eanNumbers":["1"],"locale":"de"})";
  const std::string too_large = "the answer is too large (more than 33554432 bytes)";

  ScriptedReply endless;
  endless.endless_body = true;
  answer_with(endless);
  EXPECT_EQ(shop.call("fetch_products", arguments),
            rejected("request or response body error: " + too_large + ": " + too_large));

  ScriptedReply hundred_megabytes;
  hundred_megabytes.filler_body_bytes = 100 * 1000 * 1000;
  answer_with(hundred_megabytes);
  EXPECT_EQ(shop.call("fetch_products", arguments),
            rejected("request or response body error: " + too_large + ": " + too_large));

  // The largest answer that is read: it arrives whole and only then fails to decode.
  ScriptedReply largest_read;
  largest_read.filler_body_bytes = 32 * kMiB;
  answer_with(largest_read);
  const contract::Reply largest = shop.call("fetch_products", arguments);
  EXPECT_FALSE(largest.resolved);
  EXPECT_TRUE(largest.value.as_string().starts_with("error decoding response body: "))
      << largest.value.as_string();

  EXPECT_LT(peak_memory_bytes(), 200 * kMiB);
}

}  // namespace
}  // namespace velmora::app
