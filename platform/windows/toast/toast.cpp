/*
 * Serves the toast runtime classes through RoGetActivationFactory: factories for XML documents,
 * toasts and a toast manager whose notifiers carry an application identity. A toast holds fixed
 * content plus a tag and group. Show checks the identity's registration and notification setting
 * in the registry, reads launch and texts from the content, and records the toast in the
 * notification centre. Unless the toast is suppressed, Show then hands a notice to the desktop
 * notification service. The desktop calls back with the notice's id, which is stored against the
 * record, and with clicks, which go to the identity's CustomActivator on a detached thread.
 */
#include "platform/windows/toast/toast.hpp"

#include <mutex>
#include <thread>

#include "platform/base/utf16.hpp"
#include "platform/desktop/desktop_notifications.hpp"
#include "platform/desktop/foreground.hpp"
#include "platform/desktop/icon_file.hpp"
#include "platform/windows/com/com.hpp"
#include "platform/windows/com/com_object.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/windows/toast/notification_center.hpp"
#include "platform/windows/toast/toast_activation.hpp"

namespace platform::com {

namespace {

namespace reg = platform::registry;

HRESULT registry_failure(reg::Status status, const std::string& what) {
    // The registry status is taken as a Win32 code and wrapped as an HRESULT, with `what` naming
    // the key in the description.
    return fail_with(hresult_from_win32(static_cast<std::int32_t>(status)), "The registry could not be read (" + what + ").");
}

// Callers keep backslashes out of the identity, so the path names the identity's own key and never
// one beneath it.
std::string app_key_path(const std::string& identity) { return "Software\\Classes\\AppUserModelId\\" + identity; }

// A DWORD value, or -1 when the key or the value is missing or of another type.
std::expected<std::int64_t, reg::Status> read_dword(const std::string& path, const char* name) {
    auto key = reg::Key::open(reg::Root::CurrentUser, path, reg::KeyRead);
    if (!key) {
        if (key.error() == reg::Status::FileNotFound) return -1;
        return std::unexpected(key.error());
    }
    auto value = key->query_value(name);
    if (!value) {
        if (value.error() == reg::Status::FileNotFound) return -1;
        return std::unexpected(value.error());
    }
    if (value->type != reg::ValueType::Dword || value->data.size() != 4) return -1;
    const auto& d = value->data;
    // Bytes are little-endian: 01 00 00 00 gives 1 and FF FF FF FF gives 4294967295, so a stored
    // value is never negative and -1 stays free to mean missing.
    return std::int64_t(d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24));
}

// Whether the identity has its AppUserModelId key, per user or machine-wide.
HRESULT check_registered(const std::optional<std::string>& identity) {
    // An identity that is absent (not valid UTF-16), empty, or holds a backslash that would reach
    // a deeper key counts as unregistered.
    if (!identity || identity->empty() || identity->find('\\') != std::string::npos) return HRESULT_ERROR_NOT_FOUND;
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        auto key = reg::Key::open(root, app_key_path(*identity), reg::KeyRead);
        if (key) return S_OK;
        // A missing key goes on to the machine-wide hive; any other registry error stops the
        // check.
        if (key.error() != reg::Status::FileNotFound) return registry_failure(key.error(), "AppUserModelId");
    }
    return HRESULT_ERROR_NOT_FOUND;
}

// Current user first. Registry errors, non-string values and empty strings are skipped, and the
// identity itself is the last resort.
std::string display_name(const std::string& identity) {
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        auto key = reg::Key::open(root, app_key_path(identity), reg::KeyRead);
        if (!key) continue;
        auto value = key->query_value("DisplayName");
        if (!value || value->type != reg::ValueType::Sz) continue;
        if (auto text = reg::utf8_from_value(value->data); text && !text->empty()) return *text;
    }
    return identity;
}

// The all-programs switch wins: ToastEnabled 0 gives DisabledForUser without reading the
// identity's own value. A missing value reads as -1, so only an explicit 0 switches anything off.
// The identity goes into the path unchecked, so callers run check_registered first.
HRESULT read_setting(const std::string& identity, NotificationSetting* setting) {
    auto user_wide = read_dword("Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", "ToastEnabled");
    if (!user_wide) return registry_failure(user_wide.error(), "PushNotifications");
    if (*user_wide == 0) {
        *setting = NotificationSetting::DisabledForUser;
        return S_OK;
    }
    auto own = read_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\" + identity, "Enabled");
    if (!own) return registry_failure(own.error(), "Notifications\\Settings");
    *setting = *own == 0 ? NotificationSetting::DisabledForApplication : NotificationSetting::Enabled;
    return S_OK;
}

// Notices of one identity, tag and group replace each other, as their records in the centre do.
// Without a tag a toast replaces nothing.
std::string replace_key(const std::string& identity, const std::string& tag, const std::string& group) {
    if (tag.empty()) return {};
    // Lengths prefix identity and tag so different triples cannot join to one key: identity "app",
    // tag "t", group "g" give "3:app1:tg", while tag "t1" gives "3:app2:t1". The group needs no
    // prefix, being all that follows the tag.
    return std::to_string(identity.size()) + ":" + identity + std::to_string(tag.size()) + ":" + tag + group;
}

// A click on the desktop notification of a toast, delivered as the desktop delivers one here.
void deliver_click(const std::string& identity, const std::string& launch, const std::string& activation_token) {
    // The desktop's leave to come forward goes with the click to whoever brings a window forward.
    if (!activation_token.empty()) foreground::grant(activation_token);
    // The identity both selects the CustomActivator and is what Activate receives; the toast's
    // launch attribute becomes the activation argument.
    ToastClick click{identity, utf16_from_utf8(identity), utf16_from_utf8(launch)};
    // Delivering may start a program and wait for it: on a thread of its own.
    try {
        // Detached, so the click outlives this callback; when no thread can be started, the click
        // is dropped.
        std::thread([click = std::move(click)] { play_toast_click(click); }).detach();
    } catch (const std::system_error&) {
    }
}

// Content is fixed at construction, so get_Content takes no lock; tag_ and group_ may be set and
// read from any thread, so they are copied under mutex_.
class ToastNotification final : public RuntimeObject<IToastNotification, IToastNotification2> {
public:
    explicit ToastNotification(IXmlDocument* content) : content_(ComPtr<IXmlDocument>::copy(content)) {}

    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IToastNotification, IToastNotification>,
                                    Entry<IID_IToastNotification2, IToastNotification2>>(this, iid, object);
    }
    HRESULT get_Content(IXmlDocument** content) override {
        if (content == nullptr) return E_POINTER;
        *content = ComPtr<IXmlDocument>::copy(content_.get()).detach();
        return S_OK;
    }
    HRESULT put_Tag(const HString& tag) override { return put(tag_, tag); }
    HRESULT get_Tag(HString* tag) override { return get(tag_, tag); }
    HRESULT put_Group(const HString& group) override { return put(group_, group); }
    HRESULT get_Group(HString* group) override { return get(group_, group); }

private:
    std::u16string_view class_name() const override { return kToastNotificationClass; }
    HRESULT put(HString& field, const HString& value) {
        std::lock_guard lock(mutex_);
        field = value;
        return S_OK;
    }
    HRESULT get(const HString& field, HString* out) {
        if (out == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *out = field;
        return S_OK;
    }
    ComPtr<IXmlDocument> content_;
    std::mutex mutex_;
    HString tag_;
    HString group_;
};

class ToastNotifier final : public RuntimeObject<IToastNotifier> {
public:
    // When app_id is not valid UTF-16, identity_ is empty and check_registered answers not found,
    // which is why the methods below may dereference it after that check.
    explicit ToastNotifier(HString app_id) : app_id_(std::move(app_id)), identity_(utf8_from_utf16(app_id_)) {}

    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IToastNotifier, IToastNotifier>>(this, iid, object);
    }

    HRESULT get_Setting(NotificationSetting* setting) override {
        if (setting == nullptr) return E_POINTER;
        if (const HRESULT known = check_registered(identity_); failed(known)) return known;
        return read_setting(*identity_, setting);
    }

    HRESULT Show(IToastNotification* toast) override {
        if (toast == nullptr) return E_INVALIDARG;
        // An unknown identity or unreadable setting fails before the toast is looked at, so
        // nothing is recorded for it.
        if (const HRESULT known = check_registered(identity_); failed(known)) return known;
        NotificationSetting setting = NotificationSetting::Enabled;
        if (const HRESULT read = read_setting(*identity_, &setting); failed(read)) return read;

        ComPtr<IToastNotification2> tagged;
        ComPtr<IXmlDocument> content;
        ToastFields fields;
        HString tag, group;
        // A toast must also offer IToastNotification2; one that does not fails Show with the
        // query's error.
        if (HRESULT r = toast->QueryInterface(&IID_IToastNotification2, tagged.put_void()); failed(r)) return r;
        if (HRESULT r = toast->get_Content(content.put()); failed(r)) return r;
        // Content not made by create_xml_document fails here with E_INVALIDARG.
        if (HRESULT r = read_toast_fields(content.get(), &fields); failed(r)) return r;
        // Results are not checked: when reading fails, the tag or group stays empty, and an empty
        // tag replaces nothing.
        tagged->get_Tag(&tag);
        tagged->get_Group(&group);

        notification_center::ToastRecord record;
        record.identity = *identity_;
        record.tag = utf8_from_utf16_lossy(tag);
        record.group = utf8_from_utf16_lossy(group);
        record.launch = fields.launch;
        record.texts = fields.texts;
        // A switched-off setting still records the toast, marked suppressed, and Show returns S_OK
        // without a desktop notice.
        record.suppressed = setting != NotificationSetting::Enabled;
        auto recorded = notification_center::record(record);
        if (!recorded) return fail_with(E_FAIL, recorded.error());
        if (record.suppressed) return S_OK;

        desktop_notifications::Notice notice;
        notice.app_name = display_name(*identity_);
        notice.desktop_entry = *identity_;
        // By its file: a service need not search icon themes for the entry's icon name.
        if (auto icon = app_icon_file(*identity_)) notice.icon = std::move(*icon);
        // With texts "Hi", "There", "More" the desktop shows summary "Hi" and body "There", while
        // the record keeps all three.
        notice.summary = fields.texts.empty() ? std::string() : fields.texts[0];
        notice.body = fields.texts.size() < 2 ? std::string() : fields.texts[1];
        // Built from the record's converted tag and group, so desktop replacement follows the same
        // identity, tag and group as the centre.
        notice.replace_key = replace_key(record.identity, record.tag, record.group);
        // Failure to store the desktop's id is ignored.
        notice.shown = [record_id = recorded->id](std::uint32_t id) {
            (void)notification_center::set_desktop_id(record_id, id);
        };
        // Captures copies rather than the notifier, so a late click still has its identity and
        // launch.
        notice.clicked = [identity = *identity_, launch = fields.launch](const std::string& token) {
            deliver_click(identity, launch, token);
        };
        // The toast is in the centre whatever the desktop does with it, and nothing here waits
        // for the desktop.
        desktop_notifications::show(std::move(notice));
        return S_OK;
    }

private:
    HString app_id_;
    std::optional<std::string> identity_; // nothing when the identity is not valid UTF-16
};

class XmlDocumentFactory final : public RuntimeObject<IActivationFactory> {
public:
    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IActivationFactory, IActivationFactory>>(this, iid, object);
    }
    HRESULT ActivateInstance(IInspectable** instance) override {
        if (instance == nullptr) return E_POINTER;
        auto document = ComPtr<IXmlDocument>::attach(create_xml_document());
        *instance = document.detach();
        return S_OK;
    }
};

class ToastFactory final : public RuntimeObject<IToastNotificationFactory> {
public:
    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IToastNotificationFactory, IToastNotificationFactory>>(this, iid, object);
    }
    HRESULT CreateToastNotification(IXmlDocument* content, IToastNotification** toast) override {
        if (toast == nullptr) return E_POINTER;
        *toast = nullptr;
        // The out pointer is already null when E_INVALIDARG is returned.
        if (content == nullptr) return E_INVALIDARG;
        *toast = new ToastNotification(content);
        return S_OK;
    }
};

class ToastManager final : public RuntimeObject<IToastNotificationManagerStatics> {
public:
    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IToastNotificationManagerStatics, IToastNotificationManagerStatics>>(
            this, iid, object);
    }
    HRESULT CreateToastNotifierWithId(const HString& app_id, IToastNotifier** notifier) override {
        if (notifier == nullptr) return E_POINTER;
        *notifier = nullptr;
        // Only an empty id is refused here; an unregistered or invalid one is accepted and
        // rejected later by Show and get_Setting.
        if (app_id.empty()) return E_INVALIDARG;
        *notifier = new ToastNotifier(app_id);
        return S_OK;
    }
};

} // namespace

HRESULT RoGetActivationFactory(std::u16string_view class_id, const IID* iid, void** factory) {
    if (iid == nullptr || factory == nullptr) return E_POINTER;
    *factory = nullptr;
    if (!apartment_available()) return CO_E_NOTINITIALIZED;
    IInspectable* created = nullptr;
    if (class_id == kXmlDocumentClass) created = static_cast<IActivationFactory*>(new XmlDocumentFactory());
    else if (class_id == kToastNotificationClass) created = static_cast<IToastNotificationFactory*>(new ToastFactory());
    else if (class_id == kToastNotificationManagerClass)
        created = static_cast<IToastNotificationManagerStatics*>(new ToastManager());
    else
        return REGDB_E_CLASSNOTREG;
    // The caller's reference comes from QueryInterface, and Release drops the one taken at
    // creation, so an unsupported iid frees the factory and returns the query's error.
    const HRESULT result = created->QueryInterface(iid, factory);
    created->Release();
    return result;
}

} // namespace platform::com
