#include "alertlib_ui/qt_dbus_screen_saver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QVariant>

namespace hx5ui {

namespace {

// The caller's window waits for the answer; a hung desktop must not keep
// it frozen for long.
constexpr int kReplyTimeoutMs = 2000;

}  // namespace

std::optional<bool> DbusScreenSaverQuery::Active() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  const QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  const QList<QVariant> arguments = reply.arguments();
  if (arguments.size() != 1 || arguments.front().metaType().id() != QMetaType::Bool) return std::nullopt;
  return arguments.front().toBool();
}

}  // namespace hx5ui
