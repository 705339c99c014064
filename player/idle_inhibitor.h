// TIdleInhibitor: keeps the desktop from blanking the screen (or from
// suspending) while the player wants it, through the desktop's own
// services on the session bus. Set(kIdle) is for video that plays,
// Set(kSuspend) for sound alone (the screen may blank, the machine must not
// sleep), Set(kNone) lets go. Each inhibition is asked of the first service
// that answers, in this order:
//
//   idle:    the desktop portal's Inhibit (org.freedesktop.portal.Inhibit,
//            flag idle), org.freedesktop.ScreenSaver's Inhibit, GNOME's
//            org.gnome.SessionManager Inhibit (flag idle);
//   suspend: the portal (flag suspend), org.freedesktop.PowerManagement's
//            Inhibit, GNOME's session manager (flag suspend);
//
// and released through the same one: the portal's request object is
// closed, the others' cookie is handed back. A service that is missing or
// fails is passed over; with no session bus at all nothing is asked and
// nothing fails. The destructor lets go of what is held.
//
// The calls block (kCallTimeoutMs at most each), so that once Set returns
// the service has answered: a release made on the way out of the program
// has reached the desktop before the process ends.
//
// Threads: main thread only; no lock. QtDBus's own thread carries the
// calls and their answers.
#pragma once

#include <cstdint>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QString>

class TIdleInhibitor {
 public:
  enum TWhat { kNone, kIdle, kSuspend };
  static constexpr int kCallTimeoutMs = 2'000;

  // application names the program to the services, reason says why.
  TIdleInhibitor(QDBusConnection bus, QString application, QString reason);
  TIdleInhibitor(const TIdleInhibitor&) = delete;
  TIdleInhibitor& operator=(const TIdleInhibitor&) = delete;
  ~TIdleInhibitor();

  // Takes what (after letting go of a different one held); kNone releases.
  void Set(TWhat what);
  // What is asked for now (held, or asked and refused by every service).
  TWhat Wanted() const { return FWanted; }
  // True when a service holds an inhibition of ours.
  bool Held() const { return FRoad != TRoad::kNone; }

 private:
  enum class TRoad { kNone, kPortal, kScreenSaver, kPowerManagement, kGnome };

  void Take(TWhat what);
  void Release();
  bool TakeThroughPortal(std::uint32_t flags);
  bool TakeWithCookie(TRoad road, const QString& service, const QString& path, const QString& interface,
                      const QVariantList& arguments);

  QDBusConnection FBus;
  const QString FApplication;
  const QString FReason;
  TWhat FWanted = kNone;
  TRoad FRoad = TRoad::kNone;
  QDBusObjectPath FPortalRequest;  // with kPortal
  std::uint32_t FCookie = 0;       // with the others
};
