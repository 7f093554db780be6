#include "scanner/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "scanner/helpers.h"
#include "scanner/serial_port_linux.h"

namespace velmora::scanner {
namespace {

using fixtures::Fault;
using fixtures::frame_reply;
using testing::Bytes;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Crc16UsbTest, MatchesTheCheckValueAndTheKnownFrames) {
  EXPECT_EQ(crc16_usb(bytes_of("123456789")), 0xB4C8);
  EXPECT_EQ(crc16_usb(Bytes{0x06, 0x02, 0x00}), 0x5E6F);
  EXPECT_EQ(crc16_usb(Bytes{0x06, 0x02, 0x06, 0x1E, 0x0F, 0x0A, 0x11, 0x05, 0x17, 0x00}), 0x9F8A);
}

TEST(RequestTest, IsTheCommandByteTwoZeroAndTheCrcHighByteFirst) {
  const std::pair<std::uint8_t, std::array<std::uint8_t, 5>> cases[] = {
      {0x01, {0x01, 0x02, 0x00, 0x9F, 0xDE}},
      {0x02, {0x02, 0x02, 0x00, 0x9F, 0x2E}},
      {0x07, {0x07, 0x02, 0x00, 0x9E, 0x3E}},
      {0x0A, {0x0A, 0x02, 0x00, 0x5D, 0xAF}},
  };
  for (const auto& [command, request] : cases) {
    EXPECT_EQ(make_request(command), request) << int{command};
  }
}

TEST(CheckReplyTest, ChecksLengthHeaderZeroByteAndCrcInThisOrder) {
  const char* const kTooFew = "Communication error: received data packet with too few bytes";
  const char* const kMalformed = "Communication error: malformed data packet";
  const char* const kNoZero = "Communication error: packet data didn't end with zero byte";
  const char* const kChecksum = "Communication error: received data packet with invalid checksum";
  struct Case {
    const char* name;
    Bytes reply;
    const char* message;  // null when the reply is good
    Bytes payload;
  };
  const Case cases[] = {
      {"shortest reply", {0x06, 0x02, 0x00, 0x5E, 0x6F}, nullptr, {}},
      {"get-time reply",
       {0x06, 0x02, 0x06, 0x1E, 0x0F, 0x0A, 0x11, 0x05, 0x17, 0x00, 0x9F, 0x8A},
       nullptr,
       {0x06, 0x1E, 0x0F, 0x0A, 0x11, 0x05, 0x17}},
      {"zero bytes in the payload",
       frame_reply({0x00, 0x00, 0x06, 0x02, 0x00}),
       nullptr,
       {0x00, 0x00, 0x06, 0x02, 0x00}},
      {"nothing", {}, kTooFew, {}},
      {"four bytes with a wrong header", {0x07, 0x02, 0x00, 0x5E}, kTooFew, {}},
      {"first header byte", {0x07, 0x02, 0x00, 0x5E, 0x6F}, kMalformed, {}},
      {"second header byte", {0x06, 0x03, 0x00, 0x5E, 0x6F}, kMalformed, {}},
      {"wrong header and everything else", {0x02, 0x06, 0x01, 0x00, 0x00, 0x00}, kMalformed, {}},
      {"no zero byte before the CRC", {0x06, 0x02, 0x01, 0x5E, 0x6F}, kNoZero, {}},
      {"no zero byte and a wrong CRC", {0x06, 0x02, 0x00, 0x01, 0x00, 0x00}, kNoZero, {}},
      {"CRC low byte first", {0x06, 0x02, 0x00, 0x6F, 0x5E}, kChecksum, {}},
      {"CRC off by one", {0x06, 0x02, 0x00, 0x5E, 0x6E}, kChecksum, {}},
      // The extent is the whole reply, so a zero byte inside never ends it.
      {"reply with a tail", join(frame_reply({0x41}), {0x00, 0x5E, 0x6F}), kChecksum, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = check_reply(c.reply);
    if (c.message == nullptr) {
      ASSERT_TRUE(payload.has_value()) << payload.error().message();
      EXPECT_EQ(*payload, c.payload);
    } else {
      ASSERT_FALSE(payload.has_value());
      EXPECT_EQ(payload.error(), Error(c.message));
    }
  }
}

// The exchange on a real pty, against the simulator.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_ = testing::start_simulator();
    ASSERT_NE(simulator_, nullptr);
    testing::cook_line(simulator_->pty_path());
    LinuxSerialLibrary library("/");
    auto port = library.open(simulator_->pty_path());
    ASSERT_TRUE(port.has_value()) << port.error().message();
    port_ = std::move(*port);
  }

  Bytes interrogate_payload() const {
    return {0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
            0x77, 0x31, 0x2E, 0x30, 0x32, 0x20, 0x20, 0x20, 0x20};
  }

  std::unique_ptr<fixtures::ScannerSimulator> simulator_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(ExchangeTest, FaultsOfOneReplyAndTheNextExchangeOnTheSamePort) {
  struct Case {
    const char* name;
    Fault fault;
    const char* message;  // null when the exchange succeeds
  };
  const Case cases[] = {
      {"plain reply", Fault::kNone, nullptr},
      {"reply in fragments with short gaps", Fault::kFragments, nullptr},
      {"reply late and in halves, each just under the time-out", Fault::kNearGap, nullptr},
      {"no answer", Fault::kNoAnswer,
       "Communication error: received data packet with too few bytes"},
      {"bad CRC", Fault::kBadCrc,
       "Communication error: received data packet with invalid checksum"},
      {"CRC bytes swapped", Fault::kSwappedCrc,
       "Communication error: received data packet with invalid checksum"},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator_->set_fault(c.fault);
    const auto first = exchange_packet(*port_, 0x01);
    ++requests;
    if (c.message == nullptr) {
      ASSERT_TRUE(first.has_value()) << first.error().message();
      EXPECT_EQ(*first, interrogate_payload());
    } else {
      ASSERT_FALSE(first.has_value());
      EXPECT_EQ(first.error(), Error(c.message));
    }
    ASSERT_TRUE(simulator_->wait_for_requests(requests));
    simulator_->set_fault(Fault::kNone);
    const auto next = exchange_packet(*port_, 0x0A);
    ++requests;
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->size(), 7u);
  }
  std::vector<Bytes> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    expected.push_back({0x01, 0x02, 0x00, 0x9F, 0xDE});
    expected.push_back({0x0A, 0x02, 0x00, 0x5D, 0xAF});
  }
  EXPECT_EQ(simulator_->requests(), expected);
}

TEST_F(ExchangeTest, BytesAfterAPauseOpenTheNextReply) {
  // The simulator cuts the 23-byte interrogate reply after 11 bytes (a pause well or just over
  // the time-out) or before its last three (late tail); either head lacks the zero byte, and the
  // rest, which arrives during the pause, starts the next reply with a byte other than 06.
  for (const Fault fault : {Fault::kLongGap, Fault::kJustOverGap, Fault::kLateTail}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const std::size_t before = simulator_->requests().size();
    simulator_->set_fault(fault);
    const auto cut = exchange_packet(*port_, 0x01);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), Error("Communication error: packet data didn't end with zero byte"));
    ASSERT_TRUE(simulator_->wait_for_requests(before + 1));

    simulator_->set_fault(Fault::kNone);
    const auto joined = exchange_packet(*port_, 0x01);
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), Error("Communication error: malformed data packet"));

    const auto clean = exchange_packet(*port_, 0x01);
    ASSERT_TRUE(clean.has_value()) << clean.error().message();
    EXPECT_EQ(*clean, interrogate_payload());
  }
}

TEST_F(ExchangeTest, EveryByteValueCrossesTheLineUnchanged) {
  // Line-editing, flow-control and signal characters included: the line is raw.
  Bytes payload;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) {
      payload.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  simulator_->reply_next_with(frame_reply(payload));
  const auto got = exchange_packet(*port_, 0x07);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, payload);
}

TEST_F(ExchangeTest, EndsOneReadTimeOutAfterTheLastByte) {
  // Noise on a busy machine only lengthens a run: every run has to last the 100 ms, and the
  // fastest of ten has to end well before a longer time-out would have let it. A reply that is
  // there at once must not hold its read either.
  using namespace std::chrono;
  constexpr int kRuns = 10;
  const std::pair<const char*, Fault> cases[] = {{"no answer", Fault::kNoAnswer},
                                                 {"answered at once", Fault::kNone}};
  std::size_t requests = 0;
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(name);
    simulator_->set_fault(fault);
    auto fastest = steady_clock::duration::max();
    for (int run = 0; run < kRuns; ++run) {
      const auto start = steady_clock::now();
      const auto got = exchange_packet(*port_, 0x01);
      const auto took = steady_clock::now() - start;
      if (fault == Fault::kNone) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, interrogate_payload());
      } else {
        ASSERT_FALSE(got.has_value());
      }
      EXPECT_GE(took, 100ms) << duration_cast<microseconds>(took).count() << " us";
      fastest = std::min(fastest, took);
      ASSERT_TRUE(simulator_->wait_for_requests(++requests));
    }
    EXPECT_LT(fastest, 106ms) << duration_cast<microseconds>(fastest).count() << " us";
  }
}

TEST_F(ExchangeTest, TwoExchangesReadTheirOwnReplies) {
  simulator_->reply_next_with(frame_reply({0x01}));
  simulator_->reply_next_with(frame_reply({0x02, 0x02}));
  const auto first = exchange_packet(*port_, 0x02);
  const auto second = exchange_packet(*port_, 0x02);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, Bytes{0x01});
  EXPECT_EQ(*second, (Bytes{0x02, 0x02}));
}

TEST_F(ExchangeTest, AByteOnTheLineBeforeARequestOpensItsReply) {
  // Nothing is flushed, neither when the port is opened nor before a request is written: a
  // stray byte 15 waiting on the line becomes the first byte of the next reply.
  for (const bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "waiting when the port is opened" : "arrived while the port is open");
    if (reopen) {
      port_.reset();
    }
    ASSERT_TRUE(simulator_->put_on_line({0x15}));
    if (reopen) {
      auto port = LinuxSerialLibrary("/").open(simulator_->pty_path());
      ASSERT_TRUE(port.has_value()) << port.error().message();
      port_ = std::move(*port);
    }
    const auto strayed = exchange_packet(*port_, 0x01);
    ASSERT_FALSE(strayed.has_value());
    EXPECT_EQ(strayed.error(), Error("Communication error: malformed data packet"));
    const auto clean = exchange_packet(*port_, 0x01);
    ASSERT_TRUE(clean.has_value()) << clean.error().message();
    EXPECT_EQ(*clean, interrogate_payload());
  }
}

TEST(VanishingDeviceTest, FailsWithTheSystemsTextWhereverTheReplyWas) {
  // Gone before any byte of the reply, halfway through it, or just after it (while the read
  // that would end the reply still waits): what was read is dropped with the error.
  for (const Fault fault : {Fault::kVanishAtOnce, Fault::kVanish, Fault::kVanishAfterReply}) {
    SCOPED_TRACE(static_cast<int>(fault));
    auto simulator = testing::start_simulator();
    ASSERT_NE(simulator, nullptr);
    auto port = LinuxSerialLibrary("/").open(simulator->pty_path());
    ASSERT_TRUE(port.has_value()) << port.error().message();
    simulator->set_fault(fault);
    const auto during_read = exchange_packet(**port, 0x01);
    ASSERT_FALSE(during_read.has_value());
    EXPECT_EQ(during_read.error(), Error("Input/output error (os error 5)"));
    // Now already gone when the request is written.
    const auto at_write = exchange_packet(**port, 0x01);
    ASSERT_FALSE(at_write.has_value());
    EXPECT_EQ(at_write.error(), Error("Input/output error (os error 5)"));
  }
}

}  // namespace
}  // namespace velmora::scanner
