// The Windows Runtime toast stand-in: the activation factories of the XML document, the toast and
// the toast manager; the toast with its tag and group; the notifier of an application identity.
//
// `Show` records each toast in the user's notification centre and, unless the identity's
// notification setting is off, shows it on the session's desktop notification service; a click
// there is delivered to the identity's CustomActivator, with the desktop's leave to bring a window
// forward when it sends one (platform/desktop/foreground.hpp). On the desktop a toast replaces the earlier
// one of its tag only on the same running notification service. The setting is read at every call from the
// registry, where the user switches notifications off: per identity under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings\<identity>,
// value "Enabled" 0, and for all programs under ...\CurrentVersion\PushNotifications, value
// "ToastEnabled" 0. An identity without a key under Software\Classes\AppUserModelId is unknown to
// the notifier: `Show` and `get_Setting` answer 0x80070490.
#pragma once

#include "platform/windows/com/com_base.hpp"
#include "platform/windows/toast/xml_document.hpp"

namespace platform::com {

inline constexpr IID IID_IToastNotification = make_guid("997E2675-059E-4E60-8B06-1760917C8B80");
inline constexpr IID IID_IToastNotification2 = make_guid("9DFB9FD1-143A-490E-90BF-B9FBA7132DE7");
inline constexpr IID IID_IToastNotificationFactory = make_guid("04124B20-82C6-4229-B109-FD9ED4662B53");
inline constexpr IID IID_IToastNotificationManagerStatics = make_guid("50AC103F-D235-4598-BBEF-98FE4D1A3AD4");
inline constexpr IID IID_IToastNotifier = make_guid("75927B93-03F3-41EC-91D3-6E5BAC1B38E7");

inline constexpr std::u16string_view kXmlDocumentClass = u"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr std::u16string_view kToastNotificationClass = u"Windows.UI.Notifications.ToastNotification";
inline constexpr std::u16string_view kToastNotificationManagerClass = u"Windows.UI.Notifications.ToastNotificationManager";

enum class NotificationSetting : std::int32_t {
    Enabled = 0,
    DisabledForApplication = 1,
    DisabledForUser = 2,
    DisabledByGroupPolicy = 3,
    DisabledByManifest = 4,
};

class IActivationFactory : public IInspectable {
public:
    virtual HRESULT ActivateInstance(IInspectable** instance) = 0;
};

class IToastNotification : public IInspectable {
public:
    virtual HRESULT get_Content(IXmlDocument** content) = 0;
};

class IToastNotification2 : public IInspectable {
public:
    virtual HRESULT put_Tag(const HString& tag) = 0;
    virtual HRESULT get_Tag(HString* tag) = 0;
    virtual HRESULT put_Group(const HString& group) = 0;
    virtual HRESULT get_Group(HString* group) = 0;
};

class IToastNotificationFactory : public IInspectable {
public:
    virtual HRESULT CreateToastNotification(IXmlDocument* content, IToastNotification** toast) = 0;
};

class IToastNotifier : public IInspectable {
public:
    virtual HRESULT Show(IToastNotification* toast) = 0;
    virtual HRESULT get_Setting(NotificationSetting* setting) = 0;
};

class IToastNotificationManagerStatics : public IInspectable {
public:
    virtual HRESULT CreateToastNotifierWithId(const HString& app_id, IToastNotifier** notifier) = 0;
};

// The activation factory (or statics) of a runtime class. CO_E_NOTINITIALIZED when the calling
// thread is in no apartment and the process has no multithreaded apartment to lend it;
// REGDB_E_CLASSNOTREG for a class the stand-in does not have.
HRESULT RoGetActivationFactory(std::u16string_view class_id, const IID* iid, void** factory);

} // namespace platform::com
