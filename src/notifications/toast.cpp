/*
 * Builds and shows chat toasts and reads the page's Notice argument. show_toast escapes the
 * conversation identifier, title and body into the toast XML, loads that into a runtime XML
 * document, makes a toast from it, tags it with the identifier in the "chats" group and shows it
 * through a notifier for the registered identity. activation_factory fetches each runtime factory,
 * joining the multithreaded apartment when the calling thread is in none. ArgReader<Notice>::read
 * accepts an object with the three keys or an array of three strings.
 */
#include "src/notifications/toast.hpp"

#include <array>

#include "platform/windows/com/com.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/toast.hpp"
#include "platform/base/utf16.hpp"
#include "src/notifications/registration.hpp"

namespace quorvelane_desktop::notifications {

namespace com = platform::com;

std::string xml_escape(std::string_view text) {
    static constexpr std::array<std::pair<char, std::string_view>, 5> kEntities{{
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}}};
    // Each replacement runs over the whole result of the one before, "&" first, so the
    // ampersands of the inserted entities are never escaped again.
    std::string result(text);
    // Worked example: "a<b&c" becomes "a<b&amp;c" after the "&" pass and "a&lt;b&amp;c" after the
    // "<" pass; the later passes change nothing.
    for (const auto& [from, to] : kEntities) {
        std::string next;
        // Escaping only grows the text, so the old size is a lower bound for the new one.
        next.reserve(result.size());
        for (char c : result) {
            if (c == from) next.append(to);
            else next.push_back(c);
        }
        result = std::move(next);
    }
    return result;
}

std::string toast_xml(std::string_view launch, std::string_view title, std::string_view body) {
    // The values go in as given, so callers must escape them first. The conversation identifier
    // becomes the launch attribute, which a click passes to the activator as its invoked
    // arguments.
    return "<toast launch=\"" + std::string(launch) + "\"><visual><binding template=\"ToastGeneric\"><text>" +
           std::string(title) + "</text><text>" + std::string(body) + "</text></binding></visual></toast>";
}

// Counts code points, not bytes: shorten("héllo", 2) gives "hé", three bytes, and never cuts a
// multi-byte character in half.
std::string shorten(std::string_view text, std::size_t count) { return std::string(platform::first_code_points(text, count)); }

com::HRESULT activation_factory(std::u16string_view class_id, const com::IID& iid, void** factory) {
    com::HRESULT result = com::RoGetActivationFactory(class_id, &iid, factory);
    // CO_E_NOTINITIALIZED means the calling thread is in no apartment. The cookie is never passed
    // to CoDecrementMTAUsage, so the apartment stays for the rest of the process; the call's own
    // result is ignored and the retry's result is the answer.
    if (result == com::CO_E_NOTINITIALIZED) {
        void* cookie = nullptr;
        com::CoIncrementMTAUsage(&cookie);
        result = com::RoGetActivationFactory(class_id, &iid, factory);
    }
    return result;
}

shell::Result<void> show_toast(ToastJob job) {
    auto windows_error = [](com::HRESULT code) { return shell::fail(com::windows_error_text(code)); };
    // The braces free the three escaped copies once the XML exists.
    std::string xml;
    {
        const std::string launch = xml_escape(job.conversation_id);
        const std::string title = xml_escape(job.title);
        const std::string body = xml_escape(job.body);
        xml = toast_xml(launch, title, body);
    }

    com::ComPtr<com::IActivationFactory> document_factory;
    if (auto r = activation_factory(com::kXmlDocumentClass, com::IID_IActivationFactory, document_factory.put_void());
        com::failed(r))
        return windows_error(r);
    com::ComPtr<com::IInspectable> instance;
    if (auto r = document_factory->ActivateInstance(instance.put()); com::failed(r)) return windows_error(r);
    com::ComPtr<com::IXmlDocumentIO> loader;
    com::ComPtr<com::IXmlDocument> document;
    // One document instance serves through two interfaces: IXmlDocumentIO loads the text,
    // IXmlDocument is what the toast factory takes.
    if (auto r = instance.as(com::IID_IXmlDocumentIO, loader); com::failed(r)) return windows_error(r);
    if (auto r = instance.as(com::IID_IXmlDocument, document); com::failed(r)) return windows_error(r);
    {
        const com::HString text = platform::utf16_from_utf8(xml);
        // The UTF-16 copy now holds the text, so the UTF-8 copy is dropped before the remaining
        // steps.
        xml.clear();
        if (auto r = loader->LoadXml(text); com::failed(r)) return windows_error(r);
    }

    com::ComPtr<com::IToastNotificationFactory> toast_factory;
    if (auto r = activation_factory(com::kToastNotificationClass, com::IID_IToastNotificationFactory, toast_factory.put_void());
        com::failed(r))
        return windows_error(r);
    com::ComPtr<com::IToastNotification> toast;
    if (auto r = toast_factory->CreateToastNotification(document.get(), toast.put()); com::failed(r)) return windows_error(r);
    com::ComPtr<com::IToastNotification2> tagged;
    if (auto r = toast.as(com::IID_IToastNotification2, tagged); com::failed(r)) return windows_error(r);
    // The tag is the unescaped identifier, so every toast for one conversation has the same tag
    // within the "chats" group, and a newer one replaces the older in the notification list.
    if (auto r = tagged->put_Tag(platform::utf16_from_utf8(job.conversation_id)); com::failed(r)) return windows_error(r);
    if (auto r = tagged->put_Group(platform::utf16_from_utf8(kToastGroup)); com::failed(r)) return windows_error(r);

    // The identity is read only after the toast is built, so before registration every earlier
    // step still runs and the job then fails with the pending-registration message.
    auto aumid = registered_aumid();
    if (!aumid) return shell::fail(aumid.error());
    com::ComPtr<com::IToastNotificationManagerStatics> manager;
    if (auto r = activation_factory(com::kToastNotificationManagerClass, com::IID_IToastNotificationManagerStatics,
                                    manager.put_void());
        com::failed(r))
        return windows_error(r);
    com::ComPtr<com::IToastNotifier> notifier;
    if (auto r = manager->CreateToastNotifierWithId(platform::utf16_from_utf8(*aumid), notifier.put()); com::failed(r))
        return windows_error(r);
    if (auto r = notifier->Show(toast.get()); com::failed(r)) return windows_error(r);
    return {};
}

} // namespace quorvelane_desktop::notifications

namespace shell {

using quorvelane_desktop::notifications::Notice;

// Object form: a key outside the three fails at once, and absent keys fail after the loop. For
// {"conversationId":"a","title":"t"} the error is "missing field `body`". A non-string value fails
// with its type reason.
Result<Notice> ArgReader<Notice>::read(const ArgsJson& value) {
    static constexpr std::array<std::string_view, 3> kFields{"conversationId", "title", "body"};
    auto string_at = [](const ArgsJson& field, std::string& out) -> Result<void> {
        if (!field.is_string()) return fail(invalid_type_reason(field, "a string"));
        out = field.get<std::string>();
        return {};
    };
    Notice notice;
    std::array<std::string*, 3> slots{&notice.conversation_id, &notice.title, &notice.body};
    if (value.is_object()) {
        std::array<bool, 3> seen{};
        for (const auto& [key, field] : value.items()) {
            std::size_t index = 0;
            while (index < kFields.size() && kFields[index] != key) ++index;
            if (index == kFields.size())
                return fail("unknown field `" + key + "`, expected one of `conversationId`, `title`, `body`");
            if (auto read = string_at(field, *slots[index]); !read) return fail(read.error());
            seen[index] = true;
        }
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (!seen[i]) return fail("missing field `" + std::string(kFields[i]) + "`");
        return notice;
    }
    // Array form: positions match the fields. ["a","t"] fails with "invalid length 2";
    // ["a","t","b","x"] reads three strings and then fails as too long, so a type error among the
    // first three is reported before the length.
    if (value.is_array()) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (i >= value.size())
                return fail("invalid length " + std::to_string(value.size()) + ", expected struct Notice with 3 elements");
            if (auto read = string_at(value[i], *slots[i]); !read) return fail(read.error());
        }
        if (value.size() > slots.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        return notice;
    }
    // Anything else, such as a bare string or a number, fails as not a struct Notice.
    return fail(invalid_type_reason(value, "struct Notice"));
}

} // namespace shell
