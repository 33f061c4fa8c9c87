// The shared rules by which a refused navigation of the main frame is told from a frame's and
// stopped before its request is sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/main_frame_navigation.hpp"

namespace {

namespace mf = shell::main_frame;

struct RequestCase {
    const char* what;
    const char* request;
    std::optional<const char*> redirected_from;
    const char* page;
    std::optional<const char*> destination;
    bool main_frame;
};

TEST(MainFrameRequest, ToldByThePageAddressAndTheFetchDestination) {
    const char* kHome = "http://127.0.0.1:47613/";
    const char* kOther = "http://localhost:47613/x";
    const std::vector<RequestCase> cases = {
        // The page's address is that of the main frame's load under way.
        {"main frame, no destination header", kOther, std::nullopt, kOther, std::nullopt, true},
        {"main frame, document", kOther, std::nullopt, kOther, "document", true},
        {"main frame, fragment on either side", "http://localhost:47613/x#a", std::nullopt, "http://localhost:47613/x", std::nullopt, true},
        {"main frame redirected", kOther, "http://127.0.0.1:47613/go", "http://127.0.0.1:47613/go", std::nullopt, true},
        {"mailto in the main frame", "mailto:a@b", std::nullopt, "mailto:a@b", std::nullopt, true},
        // A frame inside the page: the page's address is the main document's.
        {"frame", kOther, std::nullopt, kHome, std::nullopt, false},
        {"frame, iframe destination", kOther, std::nullopt, kHome, "iframe", false},
        {"frame redirected", kOther, "http://127.0.0.1:47613/go", kHome, std::nullopt, false},
        // A frame requesting the very address the main frame loads: the header tells them apart
        // where the request has one.
        {"frame at the main frame's address, iframe", kOther, std::nullopt, kOther, "iframe", false},
        {"frame at the main frame's address, frame", kOther, std::nullopt, kOther, "frame", false},
        {"subresource at the main frame's address", kOther, std::nullopt, kOther, "image", false},
        {"redirect that is not the main frame's", kOther, "http://localhost:47613/elsewhere", kOther, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> from;
        if (c.redirected_from) from = *c.redirected_from;
        std::optional<std::string_view> destination;
        if (c.destination) destination = *c.destination;
        EXPECT_EQ(mf::is_main_frame_document_request(c.request, from, c.page, destination), c.main_frame) << c.what;
    }
}

TEST(StoppedAddress, CarriesTheRefusedAddressWhole) {
    for (std::string refused : {"http://localhost:47613/x?a=1&b=%20#frag", "mailto:someone@example.com?subject=hi there",
                                "http://xn--ls8h.la:47613/x", "foo:bar", "http://h/\xC3\xA4", ""}) {
        const std::string stopped = mf::stopped_address(refused);
        // Nothing of it reads as a query or fragment of the stopped address.
        EXPECT_EQ(stopped.find_first_of("?# "), std::string::npos) << stopped;
        EXPECT_EQ(mf::refused_address_of(stopped), refused);
    }
    EXPECT_EQ(mf::refused_address_of("http://localhost:47613/x"), std::nullopt);
    EXPECT_EQ(mf::refused_address_of("quorvelane-stopped:%4"), std::nullopt);
    EXPECT_EQ(mf::refused_address_of("quorvelane-stopped:%zz"), std::nullopt);
}

TEST(AddressList, TakesTheNewestMatchIgnoringFragmentsAndKeepsABoundedNumber) {
    mf::AddressList list;
    list.add("http://a/x#first");
    list.add("http://b/");
    list.add("http://a/x#second");
    EXPECT_TRUE(list.contains("http://a/x"));
    EXPECT_FALSE(list.contains("http://a/y"));
    EXPECT_EQ(list.take("http://a/x"), "http://a/x#second");
    EXPECT_EQ(list.take("http://a/x#other"), "http://a/x#first");
    EXPECT_EQ(list.take("http://a/x"), std::nullopt);
    EXPECT_EQ(list.size(), 1u);

    for (std::size_t i = 0; i < mf::AddressList::kCapacity + 5; ++i) list.add("http://n/" + std::to_string(i));
    EXPECT_EQ(list.size(), mf::AddressList::kCapacity);
    EXPECT_FALSE(list.contains("http://b/"));
    EXPECT_FALSE(list.contains("http://n/4"));
    EXPECT_TRUE(list.contains("http://n/5"));
}

} // namespace
