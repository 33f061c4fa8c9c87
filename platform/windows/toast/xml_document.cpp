/*
 * Keeps a parsed libxml2 tree behind the runtime XML document interfaces. LoadXml parses UTF-16
 * text and replaces the tree only on success, GetXml serialises it back, and read_toast_fields
 * pulls a toast's launch attribute and texts out of it. A private interface id lets
 * read_toast_fields tell documents made here from any other IXmlDocument and reach the object
 * behind one. Parsing runs outside the object's mutex; only swapping or reading the tree holds it.
 */
#include "platform/windows/toast/xml_document.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

#include "platform/windows/com/com_object.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/base/utf16.hpp"

namespace platform::com {

namespace {

// Asked of a document to reach the stand-in's own object behind it.
constexpr IID IID_XmlDocumentObject = make_guid("2B1F4D7C-5E0A-4C7B-9A51-6F0C3D2E8B17");

void initialise_libxml() {
    // xmlInitParser runs once per process, from whichever thread loads first.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string node_text(xmlNode* node) {
    // Joins the text of all descendants; a null result gives an empty string.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

bool named(const xmlNode* node, const char* name) {
    // Matches elements by local name only; namespaces are not compared.
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

class XmlDocument final : public RuntimeObject<IXmlDocument, IXmlDocumentIO> {
public:
    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_runtime_object<Entry<IID_IXmlDocument, IXmlDocument>, Entry<IID_IXmlDocumentIO, IXmlDocumentIO>,
                                    Entry<IID_XmlDocumentObject, IXmlDocument>>(this, iid, object);
    }

    HRESULT GetXml(HString* xml) override {
        if (xml == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        xml->clear();
        // A document never loaded serialises as an empty string.
        if (document_ == nullptr) return S_OK;
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(document_, &text, &size, "UTF-8");
        if (text == nullptr) return E_OUTOFMEMORY;
        // Copied by the reported size before freeing; the declaration and surrounding newlines are
        // then stripped, so text given to LoadXml comes back without them.
        std::string utf8(reinterpret_cast<const char*>(text), std::size_t(size));
        xmlFree(text);
        // Without the declaration that the writer puts first.
        if (utf8.starts_with("<?xml")) utf8.erase(0, utf8.find("?>") + 2);
        while (!utf8.empty() && (utf8.front() == '\n')) utf8.erase(0, 1);
        while (!utf8.empty() && (utf8.back() == '\n')) utf8.pop_back();
        *xml = utf16_from_utf8(utf8);
        return S_OK;
    }

    HRESULT LoadXml(const HString& xml) override {
        initialise_libxml();
        auto utf8 = utf8_from_utf16(xml);
        if (!utf8) return fail_with(XML_E_INVALID_DOCUMENT, "The document holds a character that is not valid UTF-16.");
        // libxml2 takes the length as an int, so longer text is refused before the cast.
        if (utf8->size() > std::size_t(INT32_MAX)) return fail_with(XML_E_INVALID_DOCUMENT, "The document is too large.");
        xmlParserCtxtPtr context = xmlNewParserCtxt();
        if (context == nullptr) return E_OUTOFMEMORY;
        // No network, no external entities, no substitution: the document is taken as written.
        xmlDocPtr parsed = xmlCtxtReadMemory(context, utf8->data(), int(utf8->size()), nullptr, "UTF-8",
                                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        std::string problem;
        // A returned tree still fails when the context marks the input not well-formed.
        if (parsed == nullptr || !context->wellFormed) {
            const xmlError* error = xmlCtxtGetLastError(context);
            if (error != nullptr && error->message != nullptr) {
                problem = "Line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) + ": " +
                          error->message;
            } else {
                problem = "The document is not well-formed XML.";
            }
        } else if (parsed->intSubset != nullptr || parsed->extSubset != nullptr) {
            // Any DOCTYPE, internal or external, is refused, so no entity declarations reach the
            // tree.
            problem = "A document type declaration is not allowed.";
        } else if (xmlDocGetRootElement(parsed) == nullptr) {
            problem = "The document has no root element.";
        }
        xmlFreeParserCtxt(context);
        // On any problem the earlier document stays loaded.
        if (!problem.empty()) {
            if (parsed != nullptr) xmlFreeDoc(parsed);
            return fail_with(XML_E_INVALID_DOCUMENT, problem);
        }
        std::lock_guard lock(mutex_);
        // The old tree is freed under the lock, so a concurrent GetXml or fields never walks it.
        if (document_ != nullptr) xmlFreeDoc(document_);
        document_ = parsed;
        return S_OK;
    }

    // Output is reset first, so a missing root gives no launch and no texts. Texts are text
    // elements directly under root, visual, binding, in document order across every visual and
    // binding: two bindings of two texts each give four.
    HRESULT fields(ToastFields* out) {
        std::lock_guard lock(mutex_);
        *out = {};
        xmlNode* root = document_ != nullptr ? xmlDocGetRootElement(document_) : nullptr;
        if (root == nullptr) return S_OK;
        if (xmlChar* launch = xmlGetProp(root, reinterpret_cast<const xmlChar*>("launch"))) {
            out->launch = reinterpret_cast<const char*>(launch);
            xmlFree(launch);
        }
        for (xmlNode* visual = root->children; visual != nullptr; visual = visual->next) {
            if (!named(visual, "visual")) continue;
            for (xmlNode* binding = visual->children; binding != nullptr; binding = binding->next) {
                if (!named(binding, "binding")) continue;
                for (xmlNode* text = binding->children; text != nullptr; text = text->next)
                    if (named(text, "text")) out->texts.push_back(node_text(text));
            }
        }
        return S_OK;
    }

private:
    std::u16string_view class_name() const override { return u"Windows.Data.Xml.Dom.XmlDocument"; }
    ~XmlDocument() override {
        if (document_ != nullptr) xmlFreeDoc(document_);
    }
    std::mutex mutex_;
    xmlDocPtr document_ = nullptr;
};

} // namespace

IXmlDocument* create_xml_document() { return new XmlDocument(); }

HRESULT read_toast_fields(IXmlDocument* document, ToastFields* fields) {
    if (document == nullptr || fields == nullptr) return E_POINTER;
    void* object = nullptr;
    // Only XmlDocument answers this id, mapping it to its IXmlDocument base, so the double cast
    // lands on the object; the reference the query adds is dropped after fields.
    const HRESULT found = document->QueryInterface(&IID_XmlDocumentObject, &object);
    if (failed(found)) return E_INVALIDARG; // a document of someone else's making
    auto* own = static_cast<XmlDocument*>(static_cast<IXmlDocument*>(object));
    const HRESULT result = own->fields(fields);
    own->Release();
    return result;
}

} // namespace platform::com
