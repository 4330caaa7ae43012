#include "platform/midi_byte_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using qxplatform::MidiByteRing;

namespace {

TEST(MidiByteRing, TakesRecordsWholeOrNotAtAllAndWrapsAround) {
    MidiByteRing ring(16);  // holds 15 bytes
    const std::uint8_t head[] = {1, 2, 3, 4};
    const std::uint8_t body[] = {5, 6, 7, 8, 9, 10};
    EXPECT_FALSE(ring.write(head, 0));
    ASSERT_TRUE(ring.write(head, 4, body, 6));
    EXPECT_EQ(ring.readSpace(), 10u);
    EXPECT_EQ(ring.writeSpace(), 5u);
    EXPECT_FALSE(ring.write(head, 4, body, 2));  // 6 > 5: nothing written
    EXPECT_EQ(ring.readSpace(), 10u);

    std::uint8_t got[10] = {};
    ASSERT_TRUE(ring.peek(got, 4));
    EXPECT_EQ(got[3], 4);
    EXPECT_EQ(ring.readSpace(), 10u);
    ring.skip(4);
    ASSERT_TRUE(ring.read(got, 6));
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 6), std::vector<std::uint8_t>(body, body + 6));
    EXPECT_FALSE(ring.read(got, 1));

    // The next record runs over the end of the buffer and back to its start.
    ASSERT_TRUE(ring.write(body, 6, head, 4));
    ASSERT_TRUE(ring.read(got, 10));
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[6], 1);
    EXPECT_EQ(got[9], 4);
}

// One producer and one consumer at once, as the JACK backend's sending and real-time threads:
// every record arrives whole, in order, and a full ring only refuses (the producer retries).
TEST(MidiByteRingThreads, ProducerAndConsumerMeetWithoutLocks) {
    MidiByteRing ring(64);
    constexpr std::uint32_t kRecords = 20000;
    std::atomic<bool> stop{false};  // the consumer gave up: the producer must not wait for room
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < kRecords && !stop.load();) {
            const std::uint8_t length = static_cast<std::uint8_t>(1 + n % 13);
            std::uint8_t body[16];
            for (std::uint8_t i = 0; i < length; ++i)
                body[i] = static_cast<std::uint8_t>(n + i);
            const std::uint32_t header[2] = {n, length};
            if (ring.write(header, sizeof header, body, length))
                ++n;
            else
                std::this_thread::yield();
        }
    });
    std::uint32_t expected = 0;
    bool intact = true;
    while (expected < kRecords && intact) {
        std::uint32_t header[2];
        if (!ring.peek(header, sizeof header)) {
            std::this_thread::yield();
            continue;
        }
        ring.skip(sizeof header);
        std::uint8_t body[16];
        intact = header[0] == expected && ring.read(body, header[1]);
        for (std::uint32_t i = 0; intact && i < header[1]; ++i)
            intact = body[i] == static_cast<std::uint8_t>(expected + i);
        ++expected;
    }
    stop.store(true);
    producer.join();
    EXPECT_TRUE(intact) << "record " << expected - 1;
    EXPECT_EQ(expected, kRecords);
    EXPECT_EQ(ring.readSpace(), 0u);
}

}  // namespace
