// fake_inhibit: the desktop's inhibition services, faked on the session
// bus for the window's tests. It owns the bus names given on its command
// line (any of org.freedesktop.portal.Desktop, org.freedesktop.ScreenSaver,
// org.freedesktop.PowerManagement, org.gnome.SessionManager), answers
// their Inhibit and release calls as the real ones do (a cookie, or the
// portal's request object to Close), and records every call. It prints
// "ready" once it holds the names. Tests read it back through
// org.fluvora.test.Inhibitions on any path:
//
//   Held()  -> as   the inhibitions held now, as "ROAD WHAT" (WHAT is idle
//                   or suspend), in the order they were taken;
//   Calls() -> as   every call so far: "+ROAD WHAT" for a take, "-ROAD
//                   WHAT" for a release of a held one, "-ROAD ?" for a
//                   release of something not held.
//
// Threads: the main thread only (QtDBus hands every call to it).
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>

namespace {

class TFakeInhibit final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString interface = message.interface(), member = message.member();
    const QVariantList args = message.arguments();
    QVariantList reply;
    if (interface == QLatin1String("org.fluvora.test.Inhibitions")) {
      if (member == QLatin1String("Held")) {
        QStringList held;
        for (const auto& [key, what] : FHeld) held << what;
        reply << held;
      } else {
        reply << FCalls;
      }
    } else if (interface == QLatin1String("org.freedesktop.portal.Inhibit") && member == QLatin1String("Inhibit")) {
      const QString request =
          QStringLiteral("/org/freedesktop/portal/desktop/request/fake/t%1").arg(++FNext);
      Take(request, QStringLiteral("Portal"), args.value(1).toUInt());
      reply << QVariant::fromValue(QDBusObjectPath(request));
    } else if (interface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
      Release(message.path(), QStringLiteral("Portal"));
    } else if (member == QLatin1String("Inhibit")) {
      const QString road = RoadOf(interface);
      if (road.isEmpty()) return false;
      const std::uint32_t cookie = ++FNext;
      // ScreenSaver keeps the screen on; PowerManagement keeps the machine
      // awake; GNOME's session manager says which by its flags.
      const std::uint32_t flags = road == QLatin1String("Gnome") ? args.value(3).toUInt()
                                  : road == QLatin1String("ScreenSaver") ? 8u
                                                                          : 4u;
      Take(road + QString::number(cookie), road, flags);
      reply << cookie;
    } else if (member == QLatin1String("UnInhibit") || member == QLatin1String("Uninhibit")) {
      const QString road = RoadOf(interface);
      if (road.isEmpty()) return false;
      Release(road + QString::number(args.value(0).toUInt()), road);
    } else {
      return false;
    }
    connection.send(message.createReply(reply));
    return true;
  }

 private:
  static QString RoadOf(const QString& interface) {
    if (interface == QLatin1String("org.freedesktop.ScreenSaver")) return QStringLiteral("ScreenSaver");
    if (interface == QLatin1String("org.freedesktop.PowerManagement.Inhibit")) return QStringLiteral("PowerManagement");
    if (interface == QLatin1String("org.gnome.SessionManager")) return QStringLiteral("Gnome");
    return {};
  }
  void Take(const QString& key, const QString& road, std::uint32_t flags) {
    const QString what = road + (flags == 8 ? QStringLiteral(" idle") : flags == 4 ? QStringLiteral(" suspend")
                                                                                    : QStringLiteral(" flags %1").arg(flags));
    FHeld.emplace_back(key, what);
    FCalls << QLatin1Char('+') + what;
  }
  void Release(const QString& key, const QString& road) {
    const auto held = std::find_if(FHeld.begin(), FHeld.end(), [&](const auto& h) { return h.first == key; });
    if (held == FHeld.end()) {
      FCalls << QLatin1Char('-') + road + QStringLiteral(" ?");
      return;
    }
    FCalls << QLatin1Char('-') + held->second;
    FHeld.erase(held);
  }

  std::uint32_t FNext = 0;
  std::vector<std::pair<QString, QString>> FHeld;  // cookie or request path, what; oldest first
  QStringList FCalls;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  TFakeInhibit fake;
  if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/"), &fake, QDBusConnection::SubPath)) {
    std::fprintf(stderr, "fake_inhibit: no session bus\n");
    return 1;
  }
  for (const QString& name : application.arguments().mid(1)) {
    if (!bus.registerService(name)) {
      std::fprintf(stderr, "fake_inhibit: cannot own %s\n", qPrintable(name));
      return 1;
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return application.exec();
}
