/*
 * Finds the picture on screen, works out a folder and a name for it, and writes it as a PNG.
 * TakeScreenshot drives the rest: it searches the graph's filters for one that can hand over its
 * current frame, copies that frame into a QImage, and passes it to SaveScreenshot with the results
 * of PicturesFolder and ScreenshotStem. A missing graph or picture is not reported along the way;
 * the image just stays null, and SaveScreenshot turns that into the failure text. No state is kept
 * between calls.
 */
#include "player/screenshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>
#include <QUrl>

#include "platform/dshow/frame_step.h"
#include "platform/dshow/graph_walk.h"
#include "platform/qt/picture_image.h"

namespace {

// XDG_PICTURES_DIR's value in user-dirs.dirs: `XDG_PICTURES_DIR="$HOME/Pictures"`,
// a path that is absolute or starts with $HOME/; empty when the file or
// the line is missing.
QString FromUserDirs(const QString& home, const QString& configHome) {
  const QString config = !configHome.isEmpty() ? configHome : home + QStringLiteral("/.config");
  QFile file(config + QStringLiteral("/user-dirs.dirs"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QString found;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || line.left(equals).trimmed() != QLatin1String("XDG_PICTURES_DIR")) continue;
    QString value = line.mid(equals + 1).trimmed();
    // The length test keeps a lone quote, which both starts and ends the value, from being
    // stripped as a pair.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    // $HOME counts only as a whole path component. mid(5) drops its five characters and keeps the
    // slash: with home /home/u, $HOME/Pictures becomes /home/u/Pictures, while $HOMEX stays as it
    // is and fails the test for an absolute path.
    if (value == QLatin1String("$HOME"))
      value = home;
    else if (value.startsWith(QLatin1String("$HOME/")))
      value = home + value.mid(5);
    // A relative or empty value is passed over without clearing a good one found earlier.
    if (QDir::isAbsolutePath(value)) found = value;  // the last such line counts
  }
  return found;
}

// Copies the picture presented, on the caller's thread.
class TPictureCopy final : public IVideoFrameSink {
 public:
  void PresentFrame(const TVideoFrame& frame) override { Image = PictureImage(frame); }
  void ClearFrame() override {}
  QImage Image;
};

}  // namespace

QString PicturesFolder(const QString& home, const QString& configHome) {
  if (QString folder = FromUserDirs(home, configHome); !folder.isEmpty()) return QDir::cleanPath(folder);
  if (QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); !folder.isEmpty())
    return QDir::cleanPath(folder);
  return home;
}

QString PicturesFolder() {
  return PicturesFolder(QString::fromLocal8Bit(qgetenv("HOME")), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
}

// The widths are minimums, so hours past 99 print in full. For a.b.mkv at 5025042 ms the fields
// are 1, 83 % 60 = 23, 5025 % 60 = 45 and 42, giving "a.b_01-23-45.042".
QString ScreenshotStem(const QString& mediaFile, std::int64_t ms) {
  const QUrl url(mediaFile);
  // A one-letter scheme, as in C:/a.mkv, is not taken for a URL. For a real URL only the path is
  // used, which keeps the query out of the name.
  const QString path = url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1 ? url.path() : mediaFile;
  QString name = QFileInfo(path).completeBaseName();
  if (name.isEmpty()) name = QStringLiteral("screenshot");
  if (ms < 0) ms = 0;
  return QStringLiteral("%1_%2-%3-%4.%5")
      .arg(name)
      .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
      .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1'000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1'000, 3, 10, QLatin1Char('0'));
}

TScreenshotResult SaveScreenshot(const QImage& image, const QString& folder, const QString& stem) {
  TScreenshotResult result;
  const auto fail = [&](const QString& why) {
    result.LogLine = QStringLiteral("Screenshot failed: ") + why;
    return result;
  };
  if (image.isNull()) return fail(QStringLiteral("no picture is shown yet"));
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot make the folder ") + folder);
  const QDir dir(folder);
  for (int number = 1;; ++number) {
    const QString name = number == 1 ? stem + QStringLiteral(".png") : QStringLiteral("%1_%2.png").arg(stem).arg(number);
    QFile file(dir.filePath(name));
    // Created only when new: a file of that name is never written over.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Only a taken name moves on to the next number. Any other failure, such as a folder without
      // write permission, would repeat for every number, and the loop has no upper bound.
      if (file.exists()) continue;
      return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
      const QString why = writer.errorString();
      file.remove();
      return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), why));
    }
    file.close();
    // Data may stay buffered until close(), so the error state is asked for after it. The text is
    // read before remove(), which can reset it.
    if (file.error() != QFileDevice::NoError) {
      const QString why = file.errorString();
      file.remove();
      return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), why));
    }
    result.Saved = true;
    result.Path = file.fileName();
    result.LogLine = QStringLiteral("Screenshot saved to ") + result.Path;
    return result;
  }
}

TScreenshotResult TakeScreenshot(IFilterGraph* graph, const QString& mediaFile) {
  TPictureCopy copy;
  REFERENCE_TIME start = 0;
  if (graph) {
    for (const TComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
      const auto renderer = filter.As<IVideoFrameStep>();
      if (!renderer || renderer->GetShownFrameTimes(&start, nullptr) != S_OK) continue;
      if (renderer->VisitShownFrame(&copy) == S_OK) break;
    }
  }
  return SaveScreenshot(copy.Image, PicturesFolder(), ScreenshotStem(mediaFile, start / MILLISECONDS));
}
