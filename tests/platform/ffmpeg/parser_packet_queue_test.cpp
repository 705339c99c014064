// TPacketQueue between a producer (the test) and a consumer thread: the
// consumer is woken in batches, and never left waiting while packets sit in
// its queue and the producer waits or ends. A missing wake-up shows as a
// consumer that never gets its packets (the test's timeout fails it).
#include "platform/ffmpeg/parser_packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TAVPacketPtr Packet(int size) {
  TAVPacketPtr packet = MakeAVPacket();
  EXPECT_EQ(av_new_packet(packet.get(), size), 0);
  return packet;
}

// Pops until the end mark; the sizes popped, in order.
std::vector<int> Drain(TPacketQueue& queue) {
  std::vector<int> sizes;
  TAVPacketPtr packet;
  while (queue.Pop(packet) == TPacketQueue::EPop::Packet) sizes.push_back(packet->size);
  return sizes;
}

TEST(PacketQueue, AConsumerGetsEveryPacketWhateverWokeIt) {
  struct TRow {
    const char* Name;
    std::size_t MaxPackets, MaxBytes;
    std::vector<int> Sizes;
    bool AnnounceOnly;  // the producer announces and waits instead of ending
  };
  const TRow rows[] = {
      {"fewer than a batch, then announced", 100, 1 << 20, {10, 20, 30}, true},
      {"fewer than a batch, then the end", 100, 1 << 20, {10, 20, 30}, false},
      {"more than a batch", 100, 1 << 20, std::vector<int>(20, 5), false},
      {"room for two packets: the producer waits", 2, 1 << 20, {1, 2, 3, 4, 5}, false},
      {"room for two large ones by bytes", 100, 1000, {400, 400, 400, 400}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TPacketQueue queue(row.MaxPackets, row.MaxBytes);
    // Where the queue has little room, the consumer starts only once the
    // producer found it full and is about to wait: a consumer that kept up
    // with every push would leave the queue never full and the producer
    // with nothing to announce.
    const bool fills = row.MaxPackets == 2 || row.MaxBytes == 1000;
    std::atomic<int> announced{0};
    std::promise<void> full;
    queue.SetBeforeWait([&] {
      if (announced++ == 0) full.set_value();
      queue.Announce();
    });
    std::vector<int> got;
    std::atomic<std::size_t> popped{0};
    std::thread consumer([&, fills, waitForFull = full.get_future()] {
      if (fills) waitForFull.wait();
      TAVPacketPtr packet;
      while (queue.Pop(packet) == TPacketQueue::EPop::Packet) {
        got.push_back(packet->size);
        ++popped;
        if (row.AnnounceOnly && popped == row.Sizes.size()) return;
      }
    });
    for (int size : row.Sizes) ASSERT_TRUE(queue.Push(Packet(size)));
    if (row.AnnounceOnly)
      queue.Announce();
    else
      queue.PushEndOfStream();
    consumer.join();
    EXPECT_EQ(got, row.Sizes);
    if (fills) {
      EXPECT_GT(announced.load(), 0);  // a full queue made the producer announce
    }
  }
}

TEST(PacketQueue, AbortReleasesBothSides) {
  TPacketQueue queue(1, 1 << 20);
  ASSERT_TRUE(queue.Push(Packet(1)));
  std::thread producer([&] { EXPECT_FALSE(queue.Push(Packet(2))); });  // waits for room
  queue.Abort();
  producer.join();
  TAVPacketPtr packet;
  EXPECT_EQ(queue.Pop(packet), TPacketQueue::EPop::Aborted);
  queue.Reset();
  ASSERT_TRUE(queue.Push(Packet(3)));
  queue.PushEndOfStream();
  EXPECT_EQ(Drain(queue), std::vector<int>{3});
}

}  // namespace
