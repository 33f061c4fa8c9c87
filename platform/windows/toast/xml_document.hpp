// The Windows Runtime XML document of the toast stand-in, on libxml2. `LoadXml` accepts a
// well-formed XML 1.0 document without a document type declaration; malformed XML, a character
// that XML 1.0 forbids, or text that is not valid UTF-16 fails with XML_E_INVALID_DOCUMENT and
// error information that says where and why.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

inline constexpr IID IID_IXmlDocument = make_guid("F7F3A506-1E87-42D6-BCFB-B8C809FA5494");
inline constexpr IID IID_IXmlDocumentIO = make_guid("6CD0E74E-EE65-4489-9EBF-CA43E87BA637");

// The stand-in's code for a document that the parser refuses.
inline constexpr HRESULT XML_E_INVALID_DOCUMENT = hresult(0xC00CE556);

class IXmlDocument : public IInspectable {
public:
    // The document written out again (empty before a successful load).
    virtual HRESULT GetXml(HString* xml) = 0;
};

class IXmlDocumentIO : public IInspectable {
public:
    virtual HRESULT LoadXml(const HString& xml) = 0;
};

// A new, empty document (what activating the class gives).
IXmlDocument* create_xml_document();

// What a toast's document says: the "launch" attribute of its root element and, in document
// order, the text of the "text" elements of its bindings.
struct ToastFields {
    std::string launch;
    std::vector<std::string> texts;
};
HRESULT read_toast_fields(IXmlDocument* document, ToastFields* fields);

} // namespace platform::com
