#include "platform/ffmpeg/packet_sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/dshow/errors.h"
#include "platform/ffmpeg/codec_format.h"

namespace {

// A refcounted packet of size bytes 0, 1, 2, ... with one side data entry,
// and a second reference to its buffer so the test can see when the
// sample lets go of it.
struct TWatchedPacket {
  TAVPacketPtr Packet = MakeAVPacket();
  AVBufferRef* Watch = nullptr;

  explicit TWatchedPacket(int size) {
    EXPECT_EQ(av_new_packet(Packet.get(), size), 0);
    for (int i = 0; i < size; ++i) Packet->data[i] = static_cast<std::uint8_t>(i);
    std::uint8_t* side = av_packet_new_side_data(Packet.get(), AV_PKT_DATA_NEW_EXTRADATA, 3);
    EXPECT_NE(side, nullptr);
    std::memcpy(side, "abc", 3);
    Watch = av_buffer_ref(Packet->buf);
  }
  ~TWatchedPacket() { av_buffer_unref(&Watch); }
  int Holders() const { return av_buffer_get_ref_count(Watch); }
};

TEST(PacketSample, ServesThePacketsOwnBytesAndSideDataAndKeepsThemUntilTheLastRelease) {
  TWatchedPacket watched(1000);
  const std::uint8_t* bytes = watched.Packet->data;
  IMediaSample* made = nullptr;
  ASSERT_EQ(TPacketSample::Create(std::move(watched.Packet), &made), S_OK);
  TComPtr<IMediaSample> sample = TComPtr<IMediaSample>::Adopt(made);
  EXPECT_EQ(watched.Holders(), 2);

  BYTE* pointer = nullptr;
  ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
  EXPECT_EQ(pointer, bytes);  // not a copy
  EXPECT_EQ(sample->GetSize(), 1000);
  EXPECT_EQ(sample->GetActualDataLength(), 1000);
  EXPECT_EQ(sample->SetActualDataLength(1001), VFW_E_BUFFER_OVERFLOW);

  TComPtr<IMediaSideData> blobs = sample.As<IMediaSideData>();
  ASSERT_TRUE(blobs);
  const BYTE* side = nullptr;
  ULONG sideSize = 0;
  ASSERT_EQ(blobs->GetSideData(PacketSideDataType(AV_PKT_DATA_NEW_EXTRADATA), &side, &sideSize), S_OK);
  ASSERT_EQ(sideSize, 3u);
  EXPECT_EQ(std::memcmp(side, "abc", 3), 0);

  TComPtr<IFFmpegPacket> packet = sample.As<IFFmpegPacket>();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->Packet().data, bytes);
  EXPECT_EQ(packet->Packet().size, 1000);

  // The same object whichever interface holds it: the packet goes with the
  // last reference, not the first.
  sample.Reset();
  blobs.Reset();
  EXPECT_EQ(watched.Holders(), 2);
  EXPECT_EQ(packet->Packet().data[999], static_cast<std::uint8_t>(999 & 0xFF));
  packet.Reset();
  EXPECT_EQ(watched.Holders(), 1);
}

// The last release on another thread hands the packet to the disposal,
// which frees it only when its owner says so; once closed, it frees what it
// kept and every later packet at once.
TEST(PacketSample, ALastReleaseElsewhereLeavesThePacketToTheDisposal) {
  auto disposal = std::make_shared<TPacketDisposal>();
  TWatchedPacket first(100), second(100), third(100);
  for (TWatchedPacket* watched : {&first, &second}) {
    IMediaSample* made = nullptr;
    ASSERT_EQ(TPacketSample::Create(std::move(watched->Packet), &made, disposal), S_OK);
    std::thread([made] { made->Release(); }).join();
    EXPECT_EQ(watched->Holders(), 2) << "freed on the releasing thread";
  }
  disposal->FreeGiven();
  EXPECT_EQ(first.Holders(), 1);
  EXPECT_EQ(second.Holders(), 1);

  IMediaSample* made = nullptr;
  ASSERT_EQ(TPacketSample::Create(std::move(third.Packet), &made, disposal), S_OK);
  TComPtr<IMediaSample> held = TComPtr<IMediaSample>::Adopt(made);
  TWatchedPacket kept(100);
  disposal->Give(std::move(kept.Packet));
  disposal->Close();
  EXPECT_EQ(kept.Holders(), 1);
  EXPECT_EQ(third.Holders(), 2);
  held.Reset();  // after Close: freed at once
  EXPECT_EQ(third.Holders(), 1);
}

TEST(PacketSample, RefusesAMissingPacketOrOutPointer) {
  IMediaSample* made = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(TPacketSample::Create(nullptr, &made), E_POINTER);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(TPacketSample::Create(MakeAVPacket(), nullptr), E_POINTER);
}

}  // namespace
