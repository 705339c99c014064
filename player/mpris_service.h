// TMprisService: the window on the session bus as an MPRIS2 media player,
// so that the desktop's media keys, its sound menu and clients such as
// playerctl drive it. It owns the bus name org.mpris.MediaPlayer2.fluvora
// (org.mpris.MediaPlayer2.fluvora.instance<pid> when another player holds
// it) and the object /org/mpris/MediaPlayer2 with the two interfaces:
//
//   org.mpris.MediaPlayer2         Raise, Quit; Identity, DesktopEntry and
//                                  the URI schemes and MIME types it opens;
//   org.mpris.MediaPlayer2.Player  Play, Pause, PlayPause, Stop, Seek,
//                                  SetPosition, OpenUri (file:// only),
//                                  Next and Previous (the play list's, with
//                                  CanGoNext/CanGoPrevious true while there
//                                  is an entry that way); PlaybackStatus,
//                                  Rate (the Speed menu's, 0.25 to 4: a
//                                  rate of 0 pauses, others outside are
//                                  not taken), Metadata, Volume,
//                                  Position and the Can*.
//
// Every method goes through the window's own roads, queued to its event
// loop like the buttons' clicks (an error raised there reaches the
// application's top-level handler): Play is btPlayClick, Pause
// btPauseClick, Stop btStopClick, a seek moves the seek bar as the arrow
// keys do, Volume moves the volume slider, OpenUri is a dropped file's
// open-and-play, Next and Previous are View > Next and Previous, Quit is
// File > Exit. The properties are read from the
// window (TFormPlayWin::Playback) and the volume slider; Update(), which
// the window calls after whatever may have changed them, sends
// PropertiesChanged with those that did. Position changes all the time and
// is only read (as MPRIS has it); the seek bar's every seek sends Seeked.
//
// Volume: MPRIS's is linear amplitude 0..1, the slider's hundredths of a
// decibel over 100 dB (10000 is 0 dB, 0 is -100 dB, which the window takes
// for silence): MprisVolume and SliderLevel convert.
//
// Without a session bus nothing is registered and every call is a no-op.
//
// Threads: main thread only. QtDBus reads the bus on its own thread and
// hands each call to this object's thread; no lock here.
#pragma once

#include <cstdint>
#include <memory>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class TFormPlayWin;
class TMprisPlayerAdaptor;
class TMprisRootAdaptor;

// slider 0..10000 -> amplitude: 10^((slider - 10000) / 2000), and 0 at 0.
double MprisVolume(int slider);
// amplitude -> slider: 10000 + 2000 log10(volume), rounded, within 0..10000
// (0 and below is 0, 1 and above 10000).
int SliderLevel(double volume);

class TMprisService final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  // form must outlive this object (the window owns it).
  TMprisService(TFormPlayWin& form, QDBusConnection bus);
  ~TMprisService() override;

  // The bus name held; empty without one.
  QString ServiceName() const { return FServiceName; }

  // Sends PropertiesChanged for what changed since the last call.
  void Update();

  // What the adaptors ask (the D-Bus methods and properties).
  void Raise();
  void Quit();
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Seek(qlonglong offsetUs);
  void SetPosition(const QString& trackId, qlonglong positionUs);
  void OpenUri(const QString& uri);
  void Next();
  void Previous();
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  double Rate() const;
  void SetRate(double rate);
  double Volume() const;
  void SetVolume(double volume);
  qlonglong Position() const;
  bool CanSeek() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;

 private:
  // Runs work from the window's event loop, as the buttons' clicks do.
  template <class F>
  void Queue(F work);
  void EmitChanged(const QString& interface, const QVariantMap& changed);
  void Seeked(std::uint32_t ms);
  QString TrackId() const;

  TFormPlayWin& FForm;
  QDBusConnection FBus;
  QString FServiceName;
  TMprisRootAdaptor* FRoot = nullptr;      // owned by this QObject
  TMprisPlayerAdaptor* FPlayer = nullptr;  // owned by this QObject
  // The Player properties as last sent.
  QVariantMap FSent;
  // Counts the files opened, for each its own track id.
  std::uint64_t FTrack = 0;
  QString FTrackFile;
};
