// libFuzzer target: the toast's XML document with whatever text a chat message puts into its
// template. The input is UTF-8 (invalid sequences read as U+FFFD) or, when its first byte is 0,
// UTF-16LE code units as they come, unpaired surrogates included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/utf16.hpp"
#include "platform/windows/toast/xml_document.hpp"

namespace com = platform::com;

namespace {

com::HRESULT load(const std::u16string& xml, com::ComPtr<com::IXmlDocument>& document) {
    document = com::ComPtr<com::IXmlDocument>::attach(com::create_xml_document());
    com::ComPtr<com::IXmlDocumentIO> io;
    if (document.as(com::IID_IXmlDocumentIO, io) != com::S_OK) __builtin_trap();
    return io->LoadXml(xml);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string xml;
    if (size > 0 && data[0] == 0) {
        for (std::size_t i = 1; i + 1 < size; i += 2) xml += char16_t(data[i] | (data[i + 1] << 8));
    } else {
        xml = platform::utf16_from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    com::ComPtr<com::IXmlDocument> document;
    const com::HRESULT loaded = load(xml, document);
    if (loaded != com::S_OK) {
        if (loaded != com::XML_E_INVALID_DOCUMENT) __builtin_trap();
        return 0;
    }
    com::ToastFields fields;
    const com::HRESULT read = com::read_toast_fields(document.get(), &fields);
    // The document written out loads again and says the same.
    com::HString written;
    if (document->GetXml(&written) != com::S_OK) __builtin_trap();
    com::ComPtr<com::IXmlDocument> again;
    if (load(written, again) != com::S_OK) __builtin_trap();
    com::ToastFields reread;
    if (com::read_toast_fields(again.get(), &reread) != read) __builtin_trap();
    if (com::succeeded(read) && (reread.launch != fields.launch || reread.texts != fields.texts)) __builtin_trap();
    return 0;
}
