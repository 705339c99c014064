// TFileDrop: files and links dropped on a window. It makes the window take
// drops of local files (file managers and browsers send them as file URLs)
// and of http:// and https:// links (a browser's link or address), and
// hands all of these that the drop carries, in its order, to OnFiles: a
// local file as its path, a link as its URL. A drag that carries neither
// is refused, so the pointer shows that nothing would happen.
//
// Threads: main thread only. OnFiles runs from the event loop after the
// drop has been answered (a queued call), never inside the drag and drop
// exchange: whatever it opens or raises (an error box) cannot hold up the
// program the file came from.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

class TFileDrop final : public QObject {
  Q_OBJECT

 public:
  // target must outlive this object; OnFiles gets the dropped files' paths
  // and the dropped links' URLs.
  TFileDrop(QWidget* target, std::function<void(const QStringList& paths)> onFiles);

  // The paths of the local files and the http(s) URLs that data carries,
  // in its order; empty when none.
  static QStringList PlayablesOf(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* const FTarget;
  const std::function<void(const QStringList& paths)> FOnFiles;
};
