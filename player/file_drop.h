// TFileDrop: files and links dropped on a window. It makes the window take
// drops of local files (file managers and browsers send them as file URLs)
// and of http:// and https:// links (a browser's link or address), and
// hands the first of these that the drop carries to OnFile: a local file
// as its path, a link as its URL. A drag that carries neither is refused,
// so the pointer shows that nothing would happen.
//
// Threads: main thread only. OnFile runs from the event loop after the
// drop has been answered (a queued call), never inside the drag and drop
// exchange: whatever it opens or raises (an error box) cannot hold up the
// program the file came from.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

class TFileDrop final : public QObject {
  Q_OBJECT

 public:
  // target must outlive this object; OnFile gets the dropped file's path
  // or the dropped link's URL.
  TFileDrop(QWidget* target, std::function<void(const QString& path)> onFile);

  // The path of the first local file or the first http(s) URL that data
  // carries, whichever comes first; empty when none.
  static QString PlayableOf(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* const FTarget;
  const std::function<void(const QString& path)> FOnFile;
};
