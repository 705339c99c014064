/*
 * Holds at most one inhibition at a time, by way of blocking D-Bus calls on the bus it is given.
 * Set drops the old inhibition, records the new wish and hands it to Take, which tries one service
 * after another until one gives a valid reply. FRoad remembers which service that was, and Release
 * uses it to pick the matching call, with FPortalRequest for the portal or FCookie for the rest.
 */
#include "player/idle_inhibitor.h"

#include <utility>

#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace {

// The portal's Inhibit flags.
constexpr std::uint32_t kPortalSuspend = 4;
constexpr std::uint32_t kPortalIdle = 8;
// GNOME's session manager uses the same two values.
constexpr std::uint32_t kGnomeSuspend = 4;
constexpr std::uint32_t kGnomeIdle = 8;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// Where a cookie road's Inhibit and its release live.
struct TCookieService {
  QString Service, Path, Interface, ReleaseMethod;
};

TCookieService ScreenSaver() {
  return {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit")};
}
TCookieService PowerManagement() {
  return {QStringLiteral("org.freedesktop.PowerManagement"), QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
          QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("UnInhibit")};
}
// D-Bus member names are case-sensitive, and this service spells its release with a small i,
// unlike the two above; hence a ReleaseMethod in each entry.
TCookieService Gnome() {
  return {QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
          QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit")};
}

}  // namespace

TIdleInhibitor::TIdleInhibitor(QDBusConnection bus, QString application, QString reason)
    : FBus(std::move(bus)), FApplication(std::move(application)), FReason(std::move(reason)) {}

TIdleInhibitor::~TIdleInhibitor() { Release(); }

// A repeated wish returns at once, even when it was refused the first time, so a new attempt needs
// a different value in between. A change makes up to four calls, one to release and three to take,
// so at 2000 ms each it can block for about 8 seconds.
void TIdleInhibitor::Set(TWhat what) {
  if (what == FWanted) return;
  Release();
  // Must follow Release, which resets FWanted to kNone.
  FWanted = what;
  if (what != kNone) Take(what);
}

void TIdleInhibitor::Take(TWhat what) {
  if (!FBus.isConnected()) return;
  const bool idle = what == kIdle;
  if (TakeThroughPortal(idle ? kPortalIdle : kPortalSuspend)) return;
  if (idle) {
    const TCookieService s = ScreenSaver();
    if (TakeWithCookie(TRoad::kScreenSaver, s.Service, s.Path, s.Interface, {FApplication, FReason})) return;
  } else {
    const TCookieService s = PowerManagement();
    if (TakeWithCookie(TRoad::kPowerManagement, s.Service, s.Path, s.Interface, {FApplication, FReason})) return;
  }
  const TCookieService s = Gnome();
  // The last resort, so its result is not looked at: on failure FRoad stays kNone, and Held() is
  // false while Wanted() still tells the wish. The 0u must stay unsigned, because the variant's
  // type decides the argument's D-Bus type.
  TakeWithCookie(TRoad::kGnome, s.Service, s.Path, s.Interface,
                 {FApplication, 0u, FReason, idle ? kGnomeIdle : kGnomeSuspend});
}

bool TIdleInhibitor::TakeThroughPortal(std::uint32_t flags) {
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                     QStringLiteral("Inhibit"));
  // No parent window identifier: the inhibition is the session's.
  call << QString() << flags << QVariantMap{{QStringLiteral("reason"), FReason}};
  const QDBusReply<QDBusObjectPath> reply = FBus.call(call, QDBus::Block, kCallTimeoutMs);
  // An error, a timeout or a reply of another type counts as invalid; the members are then left
  // alone and Take moves on.
  if (!reply.isValid()) return false;
  FPortalRequest = reply.value();
  FRoad = TRoad::kPortal;
  return true;
}

bool TIdleInhibitor::TakeWithCookie(TRoad road, const QString& service, const QString& path, const QString& interface,
                                    const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
  call.setArguments(arguments);
  const QDBusReply<std::uint32_t> reply = FBus.call(call, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) return false;
  FCookie = reply.value();
  FRoad = road;
  return true;
}

void TIdleInhibitor::Release() {
  // Cleared before the call, so that a second Release, such as the destructor's after Set(kNone),
  // finds nothing to do.
  const TRoad road = std::exchange(FRoad, TRoad::kNone);
  FWanted = kNone;
  if (road == TRoad::kNone || !FBus.isConnected()) return;
  QDBusMessage call;
  if (road == TRoad::kPortal) {
    call = QDBusMessage::createMethodCall(kPortalService, FPortalRequest.path(),
                                          QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
  } else {
    const TCookieService s =
        road == TRoad::kScreenSaver ? ScreenSaver() : road == TRoad::kPowerManagement ? PowerManagement() : Gnome();
    call = QDBusMessage::createMethodCall(s.Service, s.Path, s.Interface, s.ReleaseMethod);
    call << FCookie;
  }
  // Waited for, so that the release is made before the program goes on (or
  // ends); a service that has gone away has dropped the inhibition with us.
  FBus.call(call, QDBus::Block, kCallTimeoutMs);
}
