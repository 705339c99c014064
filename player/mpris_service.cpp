/*
 * Puts the window on the session bus through two adaptors that turn D-Bus calls and property reads
 * into calls on one TMprisService. Commands other than SetVolume pass through Queue, which posts
 * them to the window's event loop, so the caller is answered before the work is done. Property
 * reads go straight to the window's present state. In the other direction Update compares that
 * state with FSent and sends the differences, and Seeked relays the seek bar's jumps. The bus
 * counts in microseconds and the window in milliseconds, so times are converted here by a factor
 * of 1000.
 */
#include "player/mpris_service.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>
#include <QUrl>

#include "player/play_list_control.h"
#include "player/play_win.h"
#include "player/playback_speed.h"
#include "player/player_keys.h"
#include "player/speed_menu.h"

namespace {

// Must match the player adaptor's D-Bus Interface class info, since PropertiesChanged names the
// interface whose values it carries.
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// The slider's steps: 10000 over 100 dB, so 2000 steps make a factor of 10
// in amplitude.
constexpr int kSliderMax = 10'000;
constexpr double kStepsPerDecade = 2'000.0;

}  // namespace

// Slider 8000 gives 10^(-2000 / 2000) = 0.1, and 10000 gives 1. The formula alone would give
// 0.00001 at 0, so silence is a case of its own; values above the maximum count as the maximum.
double MprisVolume(int slider) {
  if (slider <= 0) return 0.0;
  return std::pow(10.0, (std::min(slider, kSliderMax) - kSliderMax) / kStepsPerDecade);
}

// The inverse of MprisVolume, to the nearest step: 0.5 gives 10000 - 602.06, rounded to 9398,
// which reads back as about 0.50003. The early returns keep zero, negative numbers and NaN away
// from log10. A tiny volume such as 0.000001 comes out at -2000 and is clamped to 0.
int SliderLevel(double volume) {
  if (!(volume > 0.0)) return 0;  // also NaN
  if (volume >= 1.0) return kSliderMax;
  return static_cast<int>(std::clamp(std::lround(kSliderMax + kStepsPerDecade * std::log10(volume)), 0L,
                                     static_cast<long>(kSliderMax)));
}

// org.mpris.MediaPlayer2 on the service's object.
class TMprisRootAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ Yes)
  Q_PROPERTY(bool CanRaise READ Yes)
  Q_PROPERTY(bool HasTrackList READ No)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit TMprisRootAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), FService(*service) {}

  bool Yes() const { return true; }
  bool No() const { return false; }
  QString Identity() const { return QStringLiteral("Fluvora"); }
  QString DesktopEntry() const { return QStringLiteral("fluvora"); }
  // Files only: the window opens no other URLs.
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  // The desktop file's list (the build joins it with commas).
  QStringList SupportedMimeTypes() const {
    // Skipping empty parts keeps a stray comma from becoming an empty MIME type.
    return QString::fromLatin1(FLUVORA_MIME_TYPES).split(QLatin1Char(','), Qt::SkipEmptyParts);
  }

 public slots:
  void Raise() { FService.Raise(); }
  void Quit() { FService.Quit(); }

 private:
  TMprisService& FService;
};

// org.mpris.MediaPlayer2.Player on the service's object.
class TMprisPlayerAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ Yes)
  Q_PROPERTY(bool CanPause READ Yes)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ Yes)

 public:
  explicit TMprisPlayerAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), FService(*service) {}

  QString PlaybackStatus() const { return FService.PlaybackStatus(); }
  double Rate() const { return FService.Rate(); }
  void SetRate(double rate) { FService.SetRate(rate); }
  double MinimumRate() const { return playback_speed::kMin; }
  double MaximumRate() const { return playback_speed::kMax; }
  QVariantMap Metadata() const { return FService.Metadata(); }
  double Volume() const { return FService.Volume(); }
  void SetVolume(double volume) { FService.SetVolume(volume); }
  qlonglong Position() const { return FService.Position(); }
  bool Yes() const { return true; }
  bool CanSeek() const { return FService.CanSeek(); }
  bool CanGoNext() const { return FService.CanGoNext(); }
  bool CanGoPrevious() const { return FService.CanGoPrevious(); }

 public slots:
  void Next() { FService.Next(); }
  void Previous() { FService.Previous(); }
  void Pause() { FService.Pause(); }
  void PlayPause() { FService.PlayPause(); }
  void Stop() { FService.Stop(); }
  void Play() { FService.Play(); }
  void Seek(qlonglong Offset) { FService.Seek(Offset); }
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    FService.SetPosition(TrackId.path(), Position);
  }
  void OpenUri(const QString& Uri) { FService.OpenUri(Uri); }

 signals:
  // Emitted by TMprisService::Seeked; QtDBus passes an exported adaptor's signals on to the bus.
  void Seeked(qlonglong Position);

 private:
  TMprisService& FService;
};

// The adaptors are created before registerObject, which exports those it finds on the object. The
// object comes before the name, so a client that sees the name appear finds the object already
// there. Without a connection FRoot and FPlayer stay null, which the destructor and Update test
// for.
TMprisService::TMprisService(TFormPlayWin& form, QDBusConnection bus) : FForm(form), FBus(std::move(bus)) {
  if (!FBus.isConnected()) return;
  FRoot = new TMprisRootAdaptor(this);
  FPlayer = new TMprisPlayerAdaptor(this);
  if (!FBus.registerObject(QString::fromLatin1(kObjectPath), this)) return;
  // A second player of ours takes an instance name, as MPRIS asks.
  const QString name = QStringLiteral("org.mpris.MediaPlayer2.fluvora");
  if (FBus.registerService(name))
    FServiceName = name;
  else if (const QString instance = name + QStringLiteral(".instance%1").arg(::getpid()); FBus.registerService(instance))
    FServiceName = instance;
  // Connected only after FPlayer is set, which Seeked relies on. The slider's connection announces
  // volume changes, whether they come from the user or from SetVolume.
  connect(FForm.TrackBar, &TDSTrackBar::Seeked, this, &TMprisService::Seeked);
  connect(FForm.SoundLevel, &QSlider::valueChanged, this, &TMprisService::Update);
  // FSent is still empty here, so this first call announces the whole set of properties.
  Update();
}

TMprisService::~TMprisService() {
  // The name goes first, so clients see the player leave before its object disappears.
  if (!FServiceName.isEmpty()) FBus.unregisterService(FServiceName);
  if (FRoot) FBus.unregisterObject(QString::fromLatin1(kObjectPath));
}

// The queued connection posts the work even when the caller is already on the window's thread. The
// work runs after the caller has returned, so it must capture its arguments by value, and it has
// to test the window's state itself when it runs.
template <class F>
void TMprisService::Queue(F work) {
  QMetaObject::invokeMethod(&FForm, std::move(work), Qt::QueuedConnection);
}

void TMprisService::Raise() {
  Queue([this] {
    FForm.show();
    FForm.raise();
    FForm.activateWindow();
  });
}

void TMprisService::Quit() {
  Queue([this] { FForm.ExitMenuClick(nullptr); });
}

void TMprisService::Play() {
  Queue([this] { FForm.btPlayClick(nullptr); });
}

void TMprisService::Pause() {
  Queue([this] { FForm.btPauseClick(nullptr); });
}

void TMprisService::PlayPause() {
  // Decided when the call's turn comes, on the state it then finds.
  Queue([this] {
    if (FForm.Playback().Status == TPlayback::kPlaying)
      FForm.btPauseClick(nullptr);
    else
      FForm.btPlayClick(nullptr);
  });
}

void TMprisService::Stop() {
  Queue([this] { FForm.btStopClick(nullptr); });
}

// The division drops fractions of a millisecond towards zero, so an offset of -1500 us moves back
// 1 ms and one of 999 us moves nowhere.
void TMprisService::Seek(qlonglong offsetUs) {
  // Within the file, as the arrow keys seek: past the end stays at the
  // end rather than going to the next entry.
  Queue([this, offsetUs] {
    if (CanSeek()) FForm.Keys().SeekBy(offsetUs / 1000);
  });
}

void TMprisService::SetPosition(const QString& trackId, qlonglong positionUs) {
  // A position for another track, or outside this one, is ignored.
  Queue([this, trackId, positionUs] {
    const TPlayback playback = FForm.Playback();
    // TrackId is compared when the work runs, so a request made for the previous file is dropped
    // once Update has seen the new one. The range is tested before the cast below, where a
    // negative position would wrap to a huge unsigned one. With a duration of 1000 ms, 1000999 us
    // still passes as 1000 and 1001000 us is ignored.
    if (!CanSeek() || trackId != TrackId() || positionUs < 0 || positionUs / 1000 > playback.DurationMs) return;
    FForm.TrackBar->SeekTo(static_cast<std::uint32_t>(positionUs / 1000));
  });
}

void TMprisService::OpenUri(const QString& uri) {
  // A file URL opens and plays as a dropped file does; other schemes are
  // not offered (SupportedUriSchemes) and are ignored.
  const QUrl url(uri);
  // A bare path has no scheme and is ignored too; it must come as a file URL.
  if (!url.isLocalFile()) return;
  Queue([this, file = url.toLocalFile()] { FForm.PlayList().Start({file}); });
}

void TMprisService::Next() {
  Queue([this] { FForm.PlayList().Next(); });
}

void TMprisService::Previous() {
  Queue([this] { FForm.PlayList().Previous(); });
}

bool TMprisService::CanGoNext() const { return FForm.PlayList().CanGoNext(); }

bool TMprisService::CanGoPrevious() const { return FForm.PlayList().CanGoPrevious(); }

// A status other than playing or paused ends at the last return, so the answer is one of MPRIS's
// three words.
QString TMprisService::PlaybackStatus() const {
  switch (FForm.Playback().Status) {
    case TPlayback::kPlaying:
      return QStringLiteral("Playing");
    case TPlayback::kPaused:
      return QStringLiteral("Paused");
    case TPlayback::kStopped:
      break;
  }
  return QStringLiteral("Stopped");
}

// Built from the file and count that Update stored, not from the window's present file, so a new
// id appears only after Update has run. The first file opened gets track/1.
QString TMprisService::TrackId() const {
  if (FTrackFile.isEmpty()) return kNoTrack;
  return QStringLiteral("/org/mpris/MediaPlayer2/fluvora/track/%1").arg(FTrack);
}

// Without a file the map holds the track id alone, which is then kNoTrack once Update has noticed.
// The id is wrapped as a QDBusObjectPath so that it travels as an object path and not as a string.
QVariantMap TMprisService::Metadata() const {
  const TPlayback playback = FForm.Playback();
  QVariantMap metadata{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId()))}};
  if (playback.File.isEmpty()) return metadata;
  // Widened before multiplying: an hour is 3600000 ms but 3600000000 us, too much for a signed
  // 32-bit integer.
  metadata.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(playback.DurationMs) * 1000);
  // A URL the window opened is its own address; anything else a local path.
  const QUrl address(playback.File);
  const bool remote = address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https");
  metadata.insert(QStringLiteral("xesam:url"), remote ? address.toString() : QUrl::fromLocalFile(playback.File).toString());
  metadata.insert(QStringLiteral("xesam:title"), QFileInfo(playback.File).fileName());
  return metadata;
}

double TMprisService::Rate() const { return FForm.Speed().Speed(); }

// A rate of 0 leaves the chosen speed as it is, so Rate goes on reporting the old value while
// paused. Both ends of the range are accepted.
void TMprisService::SetRate(double rate) {
  // MPRIS: 0 is a pause; outside the range (NaN too) nothing happens.
  if (rate == 0) return Pause();
  if (!(rate >= playback_speed::kMin && rate <= playback_speed::kMax)) return;
  Queue([this, rate] { FForm.Speed().SetSpeed(rate); });
}

double TMprisService::Volume() const { return MprisVolume(FForm.SoundLevel->value()); }

// Runs within the D-Bus call, not through Queue. A changed slider value also triggers Update by
// the connection made in the constructor; setting the value it already has emits nothing.
void TMprisService::SetVolume(double volume) {
  // The slider's own change handler sets the graph's volume.
  FForm.SoundLevel->setValue(SliderLevel(volume));
}

qlonglong TMprisService::Position() const { return static_cast<qlonglong>(FForm.Playback().PositionMs) * 1000; }

// A duration of 0 leaves no range to seek in, so an open file alone is not enough.
bool TMprisService::CanSeek() const {
  const TPlayback playback = FForm.Playback();
  return !playback.File.isEmpty() && playback.DurationMs > 0;
}

void TMprisService::Update() {
  if (!FPlayer) return;
  const TPlayback playback = FForm.Playback();
  // This must come before the map below is built, since Metadata takes its track id from FTrack
  // and FTrackFile. Closing a file clears FTrackFile without counting, so opening the same file
  // again afterwards gets a new id; without a change in between it keeps the old one.
  if (playback.File != FTrackFile) {
    FTrackFile = playback.File;
    if (!FTrackFile.isEmpty()) ++FTrack;
  }
  // The same seven keys are present at each call, so comparing key by key misses no removed
  // property. A property that should be announced has to be added here as well as to the adaptor.
  const QVariantMap now{{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
                        {QStringLiteral("Metadata"), Metadata()},
                        {QStringLiteral("Volume"), Volume()},
                        {QStringLiteral("Rate"), Rate()},
                        {QStringLiteral("CanSeek"), CanSeek()},
                        {QStringLiteral("CanGoNext"), CanGoNext()},
                        {QStringLiteral("CanGoPrevious"), CanGoPrevious()}};
  QVariantMap changed;
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (FSent.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  FSent = now;
  if (!changed.isEmpty()) EmitChanged(QString::fromLatin1(kPlayerInterface), changed);
}

// QtDBus does not send PropertiesChanged for an adaptor's properties by itself, so the signal is
// put together by hand.
void TMprisService::EmitChanged(const QString& interface, const QVariantMap& changed) {
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // The last argument lists properties changed without a value given; it is empty because the new
  // values are in the map.
  signal << interface << changed << QStringList();
  FBus.send(signal);
}

// Widened before multiplying, as 5000000 ms is 5000000000 us, beyond 32 bits.
void TMprisService::Seeked(std::uint32_t ms) {
  emit FPlayer->Seeked(static_cast<qlonglong>(ms) * 1000);
}

#include "mpris_service.moc"
