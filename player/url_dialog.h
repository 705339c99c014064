// TOpenUrlDialog: the window's Open URL dialog and the URLs it remembers.
// The dialog asks for a URL in an editable combo box whose list holds the
// last URLs opened, the newest first; the list lives in the user's settings
// (QSettings, organisation and application "fluvora": under Linux
// $XDG_CONFIG_HOME/fluvora/fluvora.conf), at most kRecentUrls of them, each
// once. Only http:// and https:// URLs are accepted (IsHttpUrl); what the
// window does with any other text is its business (it refuses it with an
// error box).
//
// Threads: main thread only (Qt's widgets and QSettings).
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

struct TOpenUrlDialog {
  static constexpr int kRecentUrls = 10;

  QString Url;
  // Replaces the dialog (tests): given the recent URLs it would offer, it
  // returns the text entered, or an empty string for a cancel.
  std::function<QString(QWidget* parent, const QStringList& recent)> Chooser;

  // True with Url set (trimmed) when the user entered one and pressed OK.
  bool Execute(QWidget* parent);

  // The remembered URLs, newest first.
  static QStringList Recent();
  // Puts url at the head of the remembered ones (moved there when it was
  // among them), keeping the newest kRecentUrls.
  static void Remember(const QString& url);
};
