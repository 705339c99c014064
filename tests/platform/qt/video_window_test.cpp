// The video window: binding its renderer into the graph, the sink that
// takes pictures from a streaming thread, painting with the aspect ratio
// kept, and full-screen switching.
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QTest>

#include "platform/qt/filter_graph_component.h"
#include "platform/qt/video_window.h"
#include "tests/support/qt_stub_graph.h"

namespace {

class VideoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FWindow.resize(200, 100);
    FWindow.show();
  }
  // A solid picture of the given colour, BGRA bytes.
  static std::vector<std::uint8_t> Picture(int width, int height, QRgb colour) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = static_cast<std::uint8_t>(qBlue(colour));
      bytes[i + 1] = static_cast<std::uint8_t>(qGreen(colour));
      bytes[i + 2] = static_cast<std::uint8_t>(qRed(colour));
      bytes[i + 3] = 0xFF;
    }
    return bytes;
  }
  QImage Shown() { return FWindow.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  TStubGraphClass FGraphClass;
  TStubVideoRendererClass FRendererClass;
  TFilterGraph FGraph;
  TVideoWindow FWindow;
};

}  // namespace

TEST_F(VideoWindowTest, BindingKeepsOneRendererInTheActiveGraphWithTheSinkAttached) {
  FWindow.SetFilterGraph(&FGraph);  // inactive: only recorded
  EXPECT_EQ(FRendererClass.Created(), 0);
  EXPECT_FALSE(FWindow.RendererConnected());

  FGraph.SetActive(true);
  TStubGraphManager* graph = FGraphClass.Last();
  ASSERT_EQ(FRendererClass.Created(), 1);
  TStubVideoRenderer* renderer = FRendererClass.Last();
  EXPECT_EQ(graph->Filters(), std::vector<IBaseFilter*>{renderer});
  EXPECT_EQ(renderer->Sink(), static_cast<IVideoFrameSink*>(&FWindow));
  EXPECT_EQ(FWindow.Renderer(), static_cast<IBaseFilter*>(renderer));

  FWindow.SetFilterGraph(&FGraph);  // same graph: nothing
  EXPECT_EQ(FRendererClass.Created(), 1);

  EXPECT_FALSE(FWindow.RendererConnected());
  const TComPtr<TStubFilter> decoder(new TStubFilter({{PINDIR_OUTPUT, L"Out"}}));
  graph->AddFilter(decoder.Get(), L"Decoder");
  ASSERT_EQ(graph->ConnectDirect(decoder->Pin(0), renderer->Pin(0), nullptr), S_OK);
  EXPECT_TRUE(FWindow.RendererConnected());
  FGraph.ClearGraph();  // the window's renderer stays
  EXPECT_EQ(graph->Filters(), std::vector<IBaseFilter*>{renderer});
  EXPECT_FALSE(FWindow.RendererConnected());

  const TComPtr<TStubVideoRenderer> keep(renderer);
  FWindow.SetFilterGraph(nullptr);
  EXPECT_TRUE(graph->Filters().empty());
  EXPECT_EQ(keep->Sink(), nullptr);
  EXPECT_EQ(FWindow.Renderer(), nullptr);
  EXPECT_FALSE(FWindow.RendererConnected());

  FWindow.SetFilterGraph(&FGraph);  // bound again: a new renderer
  EXPECT_EQ(FRendererClass.Created(), 2);
  EXPECT_EQ(graph->Filters().size(), 1u);
  FGraph.SetActive(false);
  EXPECT_EQ(FWindow.Renderer(), nullptr);
  EXPECT_EQ(FRendererClass.Last()->Sink(), nullptr);
}

TEST_F(VideoWindowTest, MissingRendererClassRaisesOnBinding) {
  FGraph.SetActive(true);
  CoUnregisterClass(CLSID_VideoRenderer);
  EXPECT_THROW(FWindow.SetFilterGraph(&FGraph), std::runtime_error);
  EXPECT_EQ(FWindow.Renderer(), nullptr);
}

TEST_F(VideoWindowTest, FramesFromAStreamingThreadArePaintedWithTheirAspectRatioKept) {
  FWindow.SetFilterGraph(&FGraph);
  FGraph.SetActive(true);
  TStubVideoRenderer* renderer = FRendererClass.Last();
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown().pixel(100, 50), qRgb(0, 0, 0));  // black before any picture

  // A 4x4 picture shown 1:1 in a 200x100 area: a 100x100 square in the
  // middle, black bars left and right. Its rows are padded (stride > 16).
  std::vector<std::uint8_t> red = Picture(5, 4, qRgb(255, 0, 0));
  std::thread streaming([&] {
    TVideoFrame frame;
    frame.Width = 4;
    frame.Height = 4;
    frame.Stride = 20;
    frame.Data = red.data();
    frame.AspectX = 1;
    frame.AspectY = 1;
    EXPECT_TRUE(renderer->Present(frame));
  });
  streaming.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().pixel(100, 50) == qRgb(255, 0, 0); }, 5000));
  QImage shown = Shown();
  EXPECT_EQ(shown.pixel(10, 50), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(190, 50), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(55, 5), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(145, 95), qRgb(255, 0, 0));
  EXPECT_EQ(FWindow.CurrentFrame().size(), QSize(100, 100));  // converted at the size it is shown at
  EXPECT_EQ(FWindow.FramesPresented(), 1);

  // The same pixels with a 4:1 display aspect fill the width: bars above
  // and below (200x50 picture in the middle).
  std::vector<std::uint8_t> green = Picture(4, 4, qRgb(0, 255, 0));
  TVideoFrame wide;
  wide.Width = 4;
  wide.Height = 4;
  wide.Stride = 16;
  wide.Data = green.data();
  wide.AspectX = 4;
  wide.AspectY = 1;
  renderer->Present(wide);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().pixel(100, 50) == qRgb(0, 255, 0); }, 5000));
  shown = Shown();
  EXPECT_EQ(shown.pixel(5, 50), qRgb(0, 255, 0));
  EXPECT_EQ(shown.pixel(100, 10), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(100, 90), qRgb(0, 0, 0));

  // Malformed frames are ignored; ClearFrame goes back to black.
  TVideoFrame bad = wide;
  bad.Stride = 8;  // shorter than a row
  renderer->Present(bad);
  bad = wide;
  bad.Data = nullptr;
  renderer->Present(bad);
  EXPECT_EQ(FWindow.FramesPresented(), 2);
  renderer->Sink()->ClearFrame();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().pixel(100, 50) == qRgb(0, 0, 0); }, 5000));
  EXPECT_TRUE(FWindow.CurrentFrame().isNull());
}

// The codec's own YUV is converted to RGB at the size it is shown at, in
// one step, with the matrix and range the frame names.
TEST_F(VideoWindowTest, YuvFramesAreConvertedAtTheSizeTheyAreShownAt) {
  FWindow.SetFilterGraph(&FGraph);
  FGraph.SetActive(true);
  TStubVideoRenderer* renderer = FRendererClass.Last();
  QCoreApplication::processEvents();
  // Pure red in BT.601, limited range: Y 81, U 90, V 240 (8x8, planes padded).
  constexpr int kSide = 8, kStride = 12, kChromaStride = 6;
  std::vector<std::uint8_t> y(kStride * kSide, 81), u(kChromaStride * kSide / 2, 90), v(kChromaStride * kSide / 2, 240);
  TVideoFrame frame;
  frame.Layout = TPixelLayout::I420;
  frame.Width = frame.Height = kSide;
  frame.Data = y.data();
  frame.Stride = kStride;
  frame.U = u.data();
  frame.V = v.data();
  frame.ChromaStride = kChromaStride;
  frame.Matrix = TColorMatrix::Bt601;
  EXPECT_TRUE(renderer->Present(frame));
  ASSERT_TRUE(QTest::qWaitFor([&] { return qRed(Shown().pixel(100, 50)) > 240; }, 5000));
  const QRgb centre = Shown().pixel(100, 50);
  EXPECT_LT(qGreen(centre), 16);
  EXPECT_LT(qBlue(centre), 16);
  EXPECT_EQ(FWindow.CurrentFrame().size(), QSize(100, 100));
  // A frame whose chroma planes are missing is ignored.
  frame.U = nullptr;
  renderer->Present(frame);
  EXPECT_EQ(FWindow.FramesPresented(), 1);
}

// A bottom-up RGB32 picture comes with a negative stride from its last row
// in memory: the window shows that row at the top.
TEST_F(VideoWindowTest, NegativeStrideRowsAreShownTopDown) {
  FWindow.SetFilterGraph(&FGraph);
  FGraph.SetActive(true);
  TStubVideoRenderer* renderer = FRendererClass.Last();
  QCoreApplication::processEvents();
  // In memory: two blue rows, then two red ones.
  std::vector<std::uint8_t> bytes = Picture(4, 2, qRgb(0, 0, 255));
  const std::vector<std::uint8_t> red = Picture(4, 2, qRgb(255, 0, 0));
  bytes.insert(bytes.end(), red.begin(), red.end());
  TVideoFrame frame;
  frame.Width = 4;
  frame.Height = 4;
  frame.Stride = -16;
  frame.Data = bytes.data() + 3 * 16;
  EXPECT_TRUE(renderer->Present(frame));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FWindow.FramesPresented() == 1 && !FWindow.CurrentFrame().isNull(); }, 5000));
  const QImage shown = FWindow.CurrentFrame();
  EXPECT_EQ(shown.pixel(shown.width() / 2, 1), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() - 2), qRgb(0, 0, 255));
}

TEST_F(VideoWindowTest, FullScreenOpensAFramelessWindowOnlyWithARenderer) {
  FWindow.SetFullScreen(true);  // no renderer: only the property
  EXPECT_TRUE(FWindow.FullScreen());
  EXPECT_EQ(FWindow.FullScreenWindow(), nullptr);
  FWindow.SetFullScreen(false);

  FWindow.SetFilterGraph(&FGraph);
  FGraph.SetActive(true);
  int doubleClicks = 0;
  QObject::connect(&FWindow, &TVideoWindow::DoubleClicked, [&] { ++doubleClicks; });
  FWindow.SetFullScreen(true);
  QWidget* surface = FWindow.FullScreenWindow();
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(surface->isWindow());
  EXPECT_TRUE(surface->isVisible());
  EXPECT_TRUE(surface->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(surface->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(surface->windowFlags() & Qt::WindowStaysOnTopHint);  // FullScreenTopMost off
  EXPECT_FALSE(surface->testAttribute(Qt::WA_QuitOnClose));          // never keeps the program alive
  QTest::mouseDClick(surface, Qt::LeftButton);
  EXPECT_EQ(doubleClicks, 1);
  surface->close();  // refused: only the property ends full screen
  EXPECT_EQ(FWindow.FullScreenWindow(), surface);

  FWindow.SetFullScreen(false);
  EXPECT_EQ(FWindow.FullScreenWindow(), nullptr);
  QTest::mouseDClick(&FWindow, Qt::LeftButton);
  EXPECT_EQ(doubleClicks, 2);
}
